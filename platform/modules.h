// The suite's optional parts (FITS, camera RAW, the mount link, the drift
// plot) are modules on Linux: shared libraries loaded on first use, so a
// program maps only the libraries its work needs (a JPEG reading never maps
// cfitsio, libraw, INDI or Qt). The Windows build links them in.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// Declares a module's entry: a C function returning its table of calls
// (found by name, so exported whatever the module's visibility).
#ifdef _WIN32
#define AIMKIT_MODULE_ENTRY extern "C"
#else
#define AIMKIT_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

// Beside a module's entry: the size of the table it gives, as the module
// was built, so a module of another build (another table) is refused
// instead of called through. AIMKIT_MODULE_TABLE(aimkit_fits_calls, FitsCalls)
// defines aimkit_fits_calls_size().
#define AIMKIT_MODULE_TABLE(entry, Calls)                                                          \
    AIMKIT_MODULE_ENTRY std::size_t entry##_size() {                                               \
        return sizeof(Calls);                                                                      \
    }

namespace platform {

// A module that cannot be loaded: "PATH cannot be loaded: REASON".
struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file of module `name` ("fits" -> FOLDER/modules/aimkit-fits.so) in
// the running program's folder, as in the build folder and the installed
// program folder. (A folder of their own: libraries right in lib/aimkit
// would have the package run ldconfig for nothing.) "" when the program's
// folder is unknown.
std::string modulePath(const std::string& name);

// The address of `entry` in module `name`, the module loaded on first use
// and kept for the life of the process. Throws ModuleError, also before
// loading a file that is not a regular one, is cut short, or that (or its
// folder) belongs to another user or may be changed by every user.
void* moduleEntry(const std::string& name, const char* entry);

// The table of calls `entry` (a function returning const Calls*) gives;
// ModuleError when it gives none, or one of another size than the program's.
template <class Calls> const Calls& moduleCalls(const std::string& name, const char* entry) {
    using Entry = const Calls* (*)();
    const Calls* calls = reinterpret_cast<Entry>(moduleEntry(name, entry))();
    if (!calls)
        throw ModuleError(modulePath(name) + " cannot be loaded: its " + entry +
                          " gives no table of calls");
    using Size = std::size_t (*)();
    const std::string size = std::string(entry) + "_size";
    if (reinterpret_cast<Size>(moduleEntry(name, size.c_str()))() != sizeof(Calls))
        throw ModuleError(modulePath(name) +
                          " cannot be loaded: its table of calls is another build's");
    return *calls;
}

// Tests only: look for modules in `folder` instead ("" goes back to the
// program's folder).
void setModuleFolderForTests(const std::string& folder);

} // namespace platform
