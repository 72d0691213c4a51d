/*
 * Wraps the dynamic loader (dlopen, dlsym, dlclose, dlerror, dladdr, dlinfo) to load libraries and
 * to map addresses back to the loaded files that hold them. dlerror keeps one pending message per
 * thread, so the open and symbol calls clear it first and DynLibError reads whatever the last call
 * left. AllocationBaseOf falls back to the process's memory mappings when no loaded file holds an
 * address.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <memory>

#include "platform/procfs.h"

namespace platform {

DynLibHandle DynLibOpen(const std::string& name) {
    // Clears any stale message, so a later DynLibError reports only this dlopen's failure.
    dlerror();
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* DynLibSymbol(DynLibHandle library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    // A symbol whose value is null is indistinguishable from a missing one by the result alone;
    // the cleared message lets DynLibError tell them apart.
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
    // realpath fails when the loader's name no longer leads to a file; that name is then returned
    // as it stands.
    return resolved ? std::string(resolved.get()) : std::string(info.dli_fname);
}

const void* DynLibBase(DynLibHandle library) {
    struct link_map* map = nullptr;
    if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return nullptr;
    }
    // The dynamic section lies inside the module whatever its load bias.
    Dl_info info{};
    if (dladdr(map->l_ld, &info) == 0) return nullptr;
    return info.dli_fbase;
}

const void* AllocationBaseOf(const void* address) {
    Dl_info info{};
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
        return info.dli_fbase;
    }
    // Memory outside every loaded file, such as an anonymous mapping, is located through the
    // process's mapping list.
    uint64_t start = 0;
    if (!FindMappingStart(reinterpret_cast<uint64_t>(address), start)) return nullptr;
    return reinterpret_cast<const void*>(start);
}

}  // namespace platform
