#include "platform/modules.h"

#include "platform/folders.h"

#include <dlfcn.h>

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

void* loadModule(const std::string& path) {
    auto& loaded = loadedModules();
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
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
