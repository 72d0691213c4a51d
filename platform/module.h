// Modules: the program and the shared libraries loaded into the process.
#pragma once

#include <string>

namespace platform {

// A module is named by any address inside it; null names the program itself.
using ModuleHandle = const void*;

// The module this code is linked into: the program, or the shared library that carries it.
ModuleHandle CurrentModule();

// The full path of the module's file in the ANSI code page: for null the program
// (/proc/self/exe), otherwise the file of the loaded object that holds the address. False when
// the address lies in no module (EINVAL) or the path cannot be read.
bool GetModuleFileName(ModuleHandle module, std::string& path);

// The same path as the file system spells it, for finding files that lie beside the module.
bool ModuleFileSystemPath(ModuleHandle module, std::string& fsPath);

// The load address of the module that holds the address (null: the program), the same for
// every address inside one module; null when the address lies in no module.
const void* ModuleBase(ModuleHandle module);

}  // namespace platform
