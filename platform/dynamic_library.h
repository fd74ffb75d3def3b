// Libraries loaded at run time by file name, and the addresses of their
// exported routines: the stand-in for loading a library module by path.
//
// A handle is an opaque pointer; null means "no library". Loading the same
// file twice gives handles that share one mapping (the system counts the
// loads), and each must be freed once. Thread-safe.
#pragma once

#include <string>

namespace vt::platform {

// Loads the library file at `path` (a name without a folder: in the current
// folder, never searched for), resolving all its symbols at once.
// Null when the file does not exist or is not a loadable library for this
// process; nothing is reported.
void* LoadDynamicLibrary(const std::string& path);

// The address of the routine or variable `name` exported by `library`; null
// when the library does not export it or `library` is null.
void* DynamicLibrarySymbol(void* library, const char* name);

// Drops one load of `library`; the code may be unmapped afterwards, so no
// address taken from it may be used again. Nothing for null.
void FreeDynamicLibrary(void* library);

}  // namespace vt::platform
