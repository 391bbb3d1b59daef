#include "platform/modules.h"

#include "platform/folders.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

std::mutex& modulesLock() {
    static std::mutex lock;
    return lock;
}

std::string& folderForTests() {
    static std::string folder;
    return folder;
}

// Handles by path: a module once loaded stays (its code may be running on
// any thread, and objects it made may outlive every call into it).
std::map<std::string, void*>& loadedModules() {
    static std::map<std::string, void*> modules;
    return modules;
}

std::string lastLoaderError() {
    const char* why = dlerror();
    return why ? why : "unknown reason";
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw ModuleError(path + " cannot be loaded: " + why);
}

// A module runs with the program's rights: as the dynamic loader's secure
// mode asks, it and its folder belong to root or to this user and nobody
// else may change them.
void requireTrusted(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return; // the loader says why
    // A FIFO or a device would block the loader's read for good.
    if (!S_ISREG(file.st_mode)) refuse(path, "it is not a regular file");
    const uid_t me = ::geteuid();
    const auto owned = [&](const struct stat& s) { return s.st_uid == 0 || s.st_uid == me; };
    if (!owned(file)) refuse(path, "it belongs neither to root nor to this user");
    if (file.st_mode & S_IWOTH) refuse(path, "every user may change it");
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return;
    if (!owned(dir)) refuse(path, "its folder belongs neither to root nor to this user");
    if (dir.st_mode & S_IWOTH) refuse(path, "every user may change its folder");
}

// A 64-bit ELF file of this byte order whose headers or loaded segments lie
// past its end: mapped, it would end the program with SIGBUS.
void requireWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    unsigned char h[64] = {};
    const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, h, sizeof h, 0) == sizeof h;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto u16 = [](const unsigned char* p) {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return std::uint64_t{v};
    };
    const auto u64 = [](const unsigned char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const bool native = h[5] == (std::endian::native == std::endian::little ? 1 : 2);
    if (!read ||
        std::memcmp(h,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        h[4] != 2 || !native) {
        ::close(fd);
        return; // not one: the loader says so
    }
    const std::uint64_t phoff = u64(h + 0x20), shoff = u64(h + 0x28);
    const std::uint64_t phsize = u16(h + 0x36), phnum = u16(h + 0x38);
    const std::uint64_t shsize = u16(h + 0x3A), shnum = u16(h + 0x3C);
    bool whole = phsize >= 56 && phoff <= size && phnum * phsize <= size - phoff && shoff <= size &&
                 shnum * shsize <= size - shoff;
    for (std::uint64_t i = 0; whole && i < phnum; ++i) {
        unsigned char ph[56];
        if (::pread(fd, ph, sizeof ph, static_cast<off_t>(phoff + i * phsize)) != sizeof ph) {
            whole = false;
            break;
        }
        std::uint32_t type;
        std::memcpy(&type, ph, sizeof type);
        const std::uint64_t offset = u64(ph + 8), bytes = u64(ph + 32);
        if (type == 1 /* PT_LOAD */ && (offset > size || bytes > size - offset)) whole = false;
    }
    ::close(fd);
    if (!whole) refuse(path, "the file is cut short");
}

void* loadModule(const std::string& path) {
    auto& loaded = loadedModules();
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    requireTrusted(path);
    requireWhole(path);
    // Bound whole now, so a module missing a library fails here, in words,
    // rather than at its first call; its symbols stay its own.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw ModuleError(path + " cannot be loaded: " + lastLoaderError());
    loaded.emplace(path, handle);
    return handle;
}

} // namespace

std::string modulePath(const std::string& name) {
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(modulesLock());
        folder = folderForTests();
    }
    if (folder.empty()) {
        // Never a folder relative to wherever the program was started from.
        const std::string program = programFolder();
        if (program.empty()) return {};
        folder = program + "modules" + PATHSEP;
    } else if (folder.back() != PATHSEP) {
        folder += PATHSEP;
    }
    return folder + "aimkit-" + name + ".so";
}

void* moduleEntry(const std::string& name, const char* entry) {
    const std::string path = modulePath(name);
    if (path.empty())
        throw ModuleError("aimkit-" + name +
                          ".so cannot be loaded: the program's folder is unknown");
    std::lock_guard<std::mutex> hold(modulesLock());
    void* handle = loadModule(path);
    dlerror();
    void* address = dlsym(handle, entry);
    if (!address) throw ModuleError(path + " cannot be loaded: it has no " + entry);
    return address;
}

void setModuleFolderForTests(const std::string& folder) {
    std::lock_guard<std::mutex> hold(modulesLock());
    folderForTests() = folder;
}

} // namespace platform
