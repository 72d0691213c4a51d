/*
 * Turns error numbers into text. The calling thread's errno is read and set directly, and system
 * numbers get the C library's description with a "\n" added. Modules register their own lookup
 * functions in one process-wide map keyed by the module handle. Registration and lookup share a
 * single mutex, and a found lookup is called only after that mutex is released.
 */
#include "platform/syserror.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

int32_t LastError() {
    return errno;
}

void SetLastError(int32_t number) {
    errno = number;
}

std::string SystemErrorText(int32_t number) {
    // strerrordesc_np gives no text (instead of "Unknown error N") for numbers it does not know.
    const char* text = strerrordesc_np(number);
    // A null or empty description gives an empty string, with no "\n" added.
    if (text == nullptr || *text == '\0') return std::string();
    return std::string(text) + "\n";
}

namespace {

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<const void*, ModuleMessageLookup>& Registry() {
    static std::map<const void*, ModuleMessageLookup> registry;
    return registry;
}

}  // namespace

void RegisterModuleMessages(const void* module, ModuleMessageLookup lookup) {
    if (module == nullptr) return;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // A null lookup removes the module's entry; registering the same module again replaces its
    // earlier lookup.
    if (lookup == nullptr) {
        Registry().erase(module);
    } else {
        Registry()[module] = lookup;
    }
}

std::string ModuleErrorText(const void* module, uint32_t number) {
    if (module == nullptr) return SystemErrorText(static_cast<int32_t>(number));
    ModuleMessageLookup lookup = nullptr;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto it = Registry().find(module);
        if (it != Registry().end()) lookup = it->second;
    }
    return lookup != nullptr ? lookup(number) : std::string();
}

}  // namespace platform
