/*
 * Reads section "Custom" of custom.ini afresh on every call; only the file's path is cached, in
 * one mutex-guarded state. The path is worked out lazily from the module given to
 * SetCustomIniModule, or fixed by SetCustomIniPath. Once it is computed, a later
 * SetCustomIniModule still stores the module but no longer changes the path. The typed readers
 * pass their defaults to ReadCustomInt or ReadIniString, and the key readers go through
 * ReadKeyOrDefault.
 */
#include "core/CustomIni.h"

#include <mutex>

#include "core/myCrypt.h"
#include "foundation/util.h"
#include "foundation/util_string.h"
#include "platform/locale.h"

namespace {

constexpr const char* kSection = "Custom";
constexpr const char* kFileName = "custom.ini";

// After the first CustomIniPath or SetCustomIniPath, `computed` stays true, so `module` is never
// read again.
struct PathState {
    std::mutex lock;
    const void* module = nullptr;
    bool computed = false;
    std::string path;
};

PathState& State() {
    // A function-local static is built on first use with thread-safe initialisation, so callers
    // running before other statics are ready still get a usable state.
    static PathState state;
    return state;
}

// A value that is missing or holds only blanks gives the default.
std::string ReadKeyOrDefault(const std::string& key, const std::string& defaultValue) {
    // An empty default lets a missing key and a blank one reach the same trim test; for example "
    // " trims to empty and gives defaultValue.
    std::string value = Util::ReadIniString(kSection, key, "", CustomIniPath());
    return Util::Trim(value, ' ').empty() ? defaultValue : value;
}

}  // namespace

void SetCustomIniModule(const void* module) {
    PathState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.module = module;
}

std::string CustomIniPath() {
    PathState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // The path is computed under the lock, so concurrent first callers compute it only once.
    if (!state.computed) {
        state.path = Util::GetModuleRelativePath(state.module, kFileName);
        state.computed = true;
    }
    return state.path;
}

void SetCustomIniPath(const std::string& path) {
    PathState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.path = path;
    state.computed = true;
}

std::string ReadCustomString(const std::string& key, const std::string& defaultValue) {
    // The "_ja" key has no fallback to the plain key: on a Japanese locale with only "title" set,
    // the result is defaultValue.
    const bool japanese = platform::UserDefaultLCID() == platform::LocaleJapanese;
    std::string value =
        Util::ReadIniString(kSection, japanese ? key + "_ja" : key, defaultValue, CustomIniPath());
    return Util::ReplaceAll(value, "$n", "\n");
}

int ReadCustomInt(const std::string& key, int defaultValue) {
    return Util::ReadIniInt(kSection, key, defaultValue, CustomIniPath());
}

std::string ReadCustomName() {
    return Util::ReadIniString(kSection, "name", "", CustomIniPath());
}

int ReadOwnerId() {
    return ReadCustomInt("owner_id", 1);
}

std::string DefaultHelpUrl() {
    return "https://support.tessary.example/support/link.php";
}

std::string ReadHelpUrl() {
    std::string value =
        Util::ReadIniString(kSection, "help_url", DefaultHelpUrl(), CustomIniPath());
    return Util::Trim(value, ' ').empty() ? DefaultHelpUrl() : value;
}

int ReadDefaultAcroToolbar() {
    return ReadCustomInt("default_acro_toolbar", 1);
}

bool ReadPdfAnnotEnable() {
    return Util::ReadIniBool(kSection, "pdf_annot_enable", false, CustomIniPath());
}

int ReadDefaultPdfViewer() {
    return ReadCustomInt("default_pdf_viewer", 1);
}

std::string DefaultRequestFileKey() {
    return "5D0C7A19E2B4F80a6C3E91D7B25A4F08";
}

std::string ReadRequestFileKey() {
    return ReadKeyOrDefault("request_file_key", DefaultRequestFileKey());
}

std::string ReadEnvelopeKeySeed() {
    return ReadKeyOrDefault("envelope_key_seed", myCrypt::DefaultKeySeed());
}

uint32_t ReadReplySizeLimit() {
    // Values of 0 or less give the default, so -5 gives 16777216 (16 << 20, which fits an int).
    const int value = ReadCustomInt("reply_size_limit", static_cast<int>(kDefaultReplySizeLimit));
    return value > 0 ? static_cast<uint32_t>(value) : kDefaultReplySizeLimit;
}
