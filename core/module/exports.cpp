// The exported functions of shelfcore. They never let an exception reach the host: every error
// becomes the result 1 and the stored error text, which TS_GetErrorMessage hands out.

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "core/AppData.h"
#include "core/TessaryAppProcess.h"
#include "include/shelfcore.h"

#define SHELFCORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kFailed = 1;
constexpr const char* kUnknownErrorText = "An error of unknown type occurred in shelfcore.";

std::mutex g_errorMutex;
std::string g_errorText;  // the text of the last failed call; a success leaves it

void StoreError(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_errorText = text;
}

// Runs one export's work: its result, or kFailed with the error's text stored. When start-up
// failed, it is tried once more first (what stopped it may have passed); when it fails again,
// nothing runs and start-up's error is the text.
template <typename Work>
int Guarded(Work&& work) noexcept {
    try {
        if (!AppData::retryStartup()) {
            StoreError(AppData::startupError());
            return kFailed;
        }
        return work();
    } catch (const std::exception& error) {
        try {
            StoreError(error.what());
        } catch (...) {
            StoreError(kUnknownErrorText);
        }
    } catch (...) {
        try {
            StoreError(kUnknownErrorText);
        } catch (...) {
        }
    }
    return kFailed;
}

}  // namespace

SHELFCORE_EXPORT int TS_CallTessaryApp(uint64_t parentWindow, const char* requestPath) {
    return Guarded([&] {
        TessaryAppProcess::ProcessRequestXml(parentWindow,
                                             requestPath != nullptr ? requestPath : "");
        return 0;
    });
}

SHELFCORE_EXPORT int TS_updateAnnotationData(const char* downloadId) {
    return Guarded([&] {
        return TessaryAppProcess::UpdateAnnotationData(downloadId != nullptr ? downloadId : "");
    });
}

SHELFCORE_EXPORT char* TS_GetErrorMessage(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    std::memset(buffer, 0, static_cast<size_t>(size));
    try {
        std::lock_guard<std::mutex> lock(g_errorMutex);
        // Before any call has failed, a failed start-up is the error to report.
        const std::string text =
            g_errorText.empty() && !AppData::ready() ? AppData::startupError() : g_errorText;
        const size_t count = std::min(text.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, text.data(), count);
    } catch (...) {
        // Nothing more to hand out; the buffer stays an empty text.
    }
    return buffer;
}
