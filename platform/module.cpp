// Modules through the loader: the file, the load address and the path of the program and of
// each shared library of this process.
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/paths.h"
#include "platform/procfs.h"

namespace platform {

namespace {

// Any object of this file names the module that carries the platform code.
const char kModuleMarker = 0;

bool ProgramPath(std::string& out) {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            out.assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The path of the file mapped at `base`, from this process's list of mappings.
bool MappedPath(const void* base, std::string& out) {
    std::vector<MappedModule> modules;
    if (!ListMappedModules(0, modules)) return false;
    const uint64_t address = reinterpret_cast<uintptr_t>(base);
    for (const MappedModule& module : modules) {
        if (address >= module.base && address < module.end) {
            out = module.path;
            return true;
        }
    }
    errno = EINVAL;
    return false;
}

}  // namespace

ModuleHandle CurrentModule() {
    return &kModuleMarker;
}

bool ModuleFileSystemPath(ModuleHandle module, std::string& fsPath) {
    if (module == nullptr) return ProgramPath(fsPath);
    Dl_info info{};
    struct link_map* map = nullptr;
    if (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        errno = EINVAL;
        return false;
    }
    // The program itself has no name in the loader's list.
    if (map->l_name == nullptr || map->l_name[0] == '\0') return ProgramPath(fsPath);
    // A library loaded by a relative name ("./lib.so") keeps that name, which the working folder
    // of the moment would resolve: the system's list of mappings has the path it was mapped from.
    if (map->l_name[0] != '/') return MappedPath(info.dli_fbase, fsPath);
    char* resolved = ::realpath(map->l_name, nullptr);
    if (resolved == nullptr) return false;
    fsPath = resolved;
    ::free(resolved);
    return true;
}

bool GetModuleFileName(ModuleHandle module, std::string& path) {
    std::string fsPath;
    return ModuleFileSystemPath(module, fsPath) && FromFileSystemPath(fsPath, path);
}

const void* ModuleBase(ModuleHandle module) {
    // The program's own headers lie inside the program's mapping.
    if (module == nullptr) module = reinterpret_cast<const void*>(::getauxval(AT_PHDR));
    Dl_info info{};
    if (module == nullptr || ::dladdr(module, &info) == 0) return nullptr;
    return info.dli_fbase;
}

}  // namespace platform
