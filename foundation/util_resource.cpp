// The process-wide list of registered string tables, looked up by module and id.
#include "foundation/util_resource.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/util_string.h"

namespace {

constexpr size_t kBufferSize = 4096;  // bytes or wide characters of a loaded string

struct RegisteredTable {
    const void* module;  // the module's load address
    const Util::StringResource* table;
    size_t count;
};

std::mutex g_tablesMutex;
std::vector<RegisteredTable> g_tables;

// The UTF-8 text of the string, or null when the module has none.
const char* FindText(platform::ModuleHandle module, uint32_t id) {
    const void* base = platform::ModuleBase(module);
    if (base == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    for (const RegisteredTable& entry : g_tables) {
        if (entry.module != base) continue;
        for (size_t i = 0; i < entry.count; ++i)
            if (entry.table[i].id == id && entry.table[i].text != nullptr)
                return entry.table[i].text;
    }
    return nullptr;
}

}  // namespace

namespace Util {

StringTableRegistration::StringTableRegistration(platform::ModuleHandle module,
                                                 const StringResource* table, size_t count)
    : table_(table) {
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    g_tables.push_back({platform::ModuleBase(module), table, count});
}

StringTableRegistration::~StringTableRegistration() {
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    g_tables.erase(std::remove_if(g_tables.begin(), g_tables.end(),
                                  [&](const RegisteredTable& e) { return e.table == table_; }),
                   g_tables.end());
}

std::string LoadString(platform::ModuleHandle module, uint32_t id, const std::string& defaultText) {
    const char* text = FindText(module, id);
    if (text == nullptr || *text == '\0') return defaultText;
    // Cut where the last character that fits the buffer ends, never inside one.
    std::string result =
        ToNarrowStringAtMost(ToWideString(text, CodePageUtf8), CodePageAnsi, kBufferSize - 1);
    return result.empty() ? defaultText : result;
}

std::wstring LoadStringW(platform::ModuleHandle module, uint32_t id,
                         const std::wstring& defaultText) {
    const char* text = FindText(module, id);
    if (text == nullptr || *text == '\0') return defaultText;
    std::wstring result = ToWideString(text, 65001);
    if (result.size() >= kBufferSize) result.resize(kBufferSize - 1);
    return result.empty() ? defaultText : result;
}

}  // namespace Util
