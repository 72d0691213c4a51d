// Shared libraries loaded at run time: the LoadLibrary / GetProcAddress / FreeLibrary family.
#pragma once

#include <string>

namespace platform {

// A loaded shared library; null when nothing is loaded.
using DynLibHandle = void*;

// Loads a shared library by name or path (dlopen, symbols bound at once, kept local).
// Returns null on failure; DynLibError then describes why.
DynLibHandle DynLibOpen(const std::string& name);

// The address of an exported symbol of a loaded library, or null when it has none.
void* DynLibSymbol(DynLibHandle library, const char* name);

// Drops one reference to a loaded library; a null handle is ignored.
void DynLibClose(DynLibHandle library);

// The loader's description of the last failure on this thread (dlerror), or an empty text.
std::string DynLibError();

// The full path of the loaded file (program or shared library) that holds an address, or an
// empty text when no loaded file holds it (dladdr).
std::string DynLibPathOf(const void* address);

// The lowest loaded address of a loaded library: the module handle by which the module
// functions name it (platform/module.h). Null when the loader does not know the library.
const void* DynLibBase(DynLibHandle library);

// The start of the loaded file that holds an address, else the start of the memory mapping
// that holds it; null when no mapping holds it.
const void* AllocationBaseOf(const void* address);

}  // namespace platform
