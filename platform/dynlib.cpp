#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

namespace platform {

DynLibHandle DynLibOpen(const std::string& name) {
    dlerror();
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* DynLibSymbol(DynLibHandle library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    dlerror();
    return dlsym(library, name);
}

void DynLibClose(DynLibHandle library) {
    if (library != nullptr) {
        dlclose(library);
    }
}

std::string DynLibError() {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string();
}

std::string DynLibPathOf(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    // The loader gives the name it was asked for; callers want the file's real place.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

}  // namespace platform
