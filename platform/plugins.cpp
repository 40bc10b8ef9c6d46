// The plug-in loader: dlopen, the exports resolved by name, the version check, the library's
// initialisation and its classes in the registry; and the reverse at exit. Libraries are
// opened with RTLD_NOW so that a library missing a symbol is refused at load, not when a
// scene first calls into it, and RTLD_LOCAL so that one library's names never stand in for
// another's.

#include "platform/plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/interface.h"

namespace kestrin::platform {

namespace {

namespace fs = std::filesystem;

using DescriptionFn = const char* (*)();
using CountFn = int (*)();
using ClassDescFn = ClassDesc2* (*)(int);
using VersionFn = uint32_t (*)();
using InitFn = int (*)();

struct Exports {
    DescriptionFn description = nullptr;
    CountFn numberClasses = nullptr;
    ClassDescFn classDesc = nullptr;
    VersionFn version = nullptr;
    InitFn initialize = nullptr;
    InitFn shutdown = nullptr;
};

struct Loaded {
    void* handle = nullptr;
    Exports fn;
    std::vector<ClassDesc2*> classes;
    PluginInfo info;
};

// In load order.
std::vector<Loaded>& loaded() {
    static std::vector<Loaded> list;
    return list;
}

// More classes than any library offers; a larger count is a broken library.
constexpr int kMaxClasses = 4096;

std::string dlText() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

template <typename Fn>
Fn symbol(void* handle, const char* name) {
    // POSIX makes the object pointer dlsym answers convertible to a function pointer.
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

// Resolves the exports; on a missing required one, error names it.
bool resolve(void* handle, Exports& fn, std::string& error) {
    fn.description = symbol<DescriptionFn>(handle, "LibDescription");
    fn.numberClasses = symbol<CountFn>(handle, "LibNumberClasses");
    fn.classDesc = symbol<ClassDescFn>(handle, "LibClassDesc");
    fn.version = symbol<VersionFn>(handle, "LibVersion");
    fn.initialize = symbol<InitFn>(handle, "LibInitialize");
    fn.shutdown = symbol<InitFn>(handle, "LibShutdown");
    std::string missing;
    auto need = [&](bool present, const char* name) {
        if (!present) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    need(fn.description, "LibDescription");
    need(fn.numberClasses, "LibNumberClasses");
    need(fn.classDesc, "LibClassDesc");
    need(fn.version, "LibVersion");
    if (missing.empty()) return true;
    error = "not a plug-in: it does not export " + missing;
    return false;
}

// Reads the facts every listing shows; false with error when the version is not this host's.
bool readFacts(const Exports& fn, PluginInfo& info) {
    const char* d = fn.description();
    info.description = d ? d : "";
    info.version = fn.version();
    if (!PluginVersionAccepted(info.version)) {
        info.error = "version " + HexWord(info.version) + " is not this host's (" + HexWord(kSdkVersion) + ")";
        return false;
    }
    return true;
}

// Lists the classes (after LibInitialize for a library being loaded: the host asks then).
bool readClasses(const Exports& fn, PluginInfo& info, std::vector<ClassDesc2*>* classes) {
    const int n = fn.numberClasses();
    if (n < 0 || n > kMaxClasses) {
        info.error = "LibNumberClasses answers " + std::to_string(n);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        ClassDesc2* cd = fn.classDesc(i);
        if (!cd) continue;
        const char* name = cd->ClassName();
        const char* category = cd->Category();
        info.classes.push_back({name ? name : "", cd->SuperClassID(), cd->ClassID(), category ? category : ""});
        if (classes) classes->push_back(cd);
    }
    return true;
}

Loaded* findLoaded(void* handle) {
    for (Loaded& l : loaded())
        if (l.handle == handle) return &l;
    return nullptr;
}

// The registered class that a class of a library being loaded would collide with.
std::string collision(const std::vector<ClassDesc2*>& classes) {
    Interface* ip = GetCOREInterface();
    for (ClassDesc2* cd : classes)
        if (ip->FindClassDesc(cd->SuperClassID(), cd->ClassID()))
            return std::string("class ") + (cd->ClassName() ? cd->ClassName() : "") + " (" + HexWord(cd->ClassID().a) +
                   ", " + HexWord(cd->ClassID().b) + ") is already registered";
    return {};
}

// Drops what the library left registered with the host: procedures and callback objects
// that lie in the library's image.
void dropLeftovers(const Loaded& l) {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(l.fn.description), &self)) return;
    auto inLibrary = [&](const void* p) {
        Dl_info at{};
        return p && dladdr(p, &at) && at.dli_fbase == self.dli_fbase;
    };
    Interface* ip = GetCOREInterface();
    ip->UnRegisterNotifications([&](NOTIFYPROC fn) { return inLibrary(reinterpret_cast<const void*>(fn)); });
    ip->GetISceneEventManager().UnRegisterCallbacks([&](INodeEventCallback* cb) { return inLibrary(cb); });
}

// Scene objects, their undo records and open rollouts run the library's code: all go first.
void clearScene() {
    ResetPlatform();
}

}  // namespace

bool PluginVersionAccepted(uint32_t version) { return (version >> 8) == (kSdkVersion >> 8); }

std::string HexWord(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

std::vector<std::string> PluginFiles(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() == kPluginExtension && fs::is_regular_file(p, ec)) out.push_back(p.string());
        ec.clear();
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return fs::path(a).filename() < fs::path(b).filename();
    });
    return out;
}

PluginInfo DescribePlugin(const std::string& path) {
    PluginInfo info;
    info.path = path;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        info.error = "cannot be opened: " + dlText();
        return info;
    }
    if (const Loaded* l = findLoaded(h)) {
        info = l->info;
        info.path = path;
    } else {
        Exports fn;
        if (resolve(h, fn, info.error) && readFacts(fn, info)) readClasses(fn, info, nullptr);
    }
    dlclose(h);
    return info;
}

PluginInfo LoadPlugin(const std::string& path) {
    Loaded l;
    l.info.path = path;
    l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) {
        l.info.error = "cannot be opened: " + dlText();
        return l.info;
    }
    if (const Loaded* already = findLoaded(l.handle)) {
        dlclose(l.handle);  // the open above counted once more
        PluginInfo info = already->info;
        info.path = path;
        return info;
    }
    auto refuse = [&](bool started) {
        if (started && l.fn.shutdown) l.fn.shutdown();
        dropLeftovers(l);
        dlclose(l.handle);
        l.info.classes.clear();
        return l.info;
    };
    if (!resolve(l.handle, l.fn, l.info.error) || !readFacts(l.fn, l.info)) return refuse(false);

    Interface* ip = GetCOREInterface();
    ip->SetPluginStarting(true);
    const int ok = l.fn.initialize ? l.fn.initialize() : 1;
    ip->SetPluginStarting(false);
    if (!ok) {
        l.info.error = "LibInitialize failed";
        return refuse(false);
    }
    if (!readClasses(l.fn, l.info, &l.classes)) return refuse(true);
    if (std::string c = collision(l.classes); !c.empty()) {
        l.info.error = c;
        return refuse(true);
    }
    for (ClassDesc2* cd : l.classes) ip->RegisterClassDesc(cd);
    loaded().push_back(l);
    return l.info;
}

std::vector<PluginInfo> LoadPlugins(const std::string& dir) {
    std::vector<PluginInfo> out;
    const size_t before = loaded().size();
    for (const std::string& path : PluginFiles(dir)) out.push_back(LoadPlugin(path));
    if (loaded().size() > before) {
        Interface* ip = GetCOREInterface();
        ip->SetPluginStarting(true);
        ip->BroadcastNotification(NOTIFY_SYSTEM_STARTUP);
        ip->SetPluginStarting(false);
    }
    return out;
}

std::vector<PluginInfo> LoadedPlugins() {
    std::vector<PluginInfo> out;
    for (const Loaded& l : loaded()) out.push_back(l.info);
    return out;
}

void UnloadPlugins() {
    if (loaded().empty()) return;
    Interface* ip = GetCOREInterface();
    ip->BroadcastNotification(NOTIFY_SYSTEM_SHUTDOWN);
    clearScene();
    while (!loaded().empty()) {
        Loaded l = loaded().back();
        loaded().pop_back();
        if (l.fn.shutdown) l.fn.shutdown();
        dropLeftovers(l);
        for (ClassDesc2* cd : l.classes) ip->UnRegisterClassDesc(cd);
        dlclose(l.handle);
    }
}

}  // namespace kestrin::platform
