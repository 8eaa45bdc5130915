#include "platform/gnome/qt_wayland_outputs.h"

#include <dlfcn.h>
#include <wayland-client-core.h>

#include <QLibraryInfo>
#include <QVersionNumber>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

struct wl_registry;

namespace vistrel::gnome {
namespace {

std::atomic<bool> guarded{false};

using AddListener = int (*)(wl_proxy*, void (**)(void), void*);

AddListener realAddListener() {
    static const auto real = reinterpret_cast<AddListener>(::dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
    return real;
}

// Whether a listener's function lies in Qt's Wayland client library: only its own
// registries and outputs are looked after, never another library's.
bool ofQtWayland(void (*function)(void)) {
    Dl_info info{};
    if (!function || !::dladdr(reinterpret_cast<void*>(function), &info) || !info.dli_fname) return false;
    const char* file = std::strrchr(info.dli_fname, '/');
    return std::strncmp(file ? file + 1 : info.dli_fname, "libQt6WaylandClient", 19) == 0;
}

struct RegistryListener {
    void (*global)(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version);
    void (*globalRemove)(void* data, wl_registry* registry, std::uint32_t name);
};

// A registry of Qt's, its own listener and the outputs it bound by global name. Lives as
// long as the process: Qt keeps its registry as long as its display.
struct Registry {
    const RegistryListener* qt = nullptr;
    void* qtData = nullptr;
    std::mutex lock;
    std::map<std::uint32_t, wl_proxy*> outputs;
};

// The global whose announcement Qt is handling on this thread: Qt binds an output
// while it does.
thread_local Registry* announcing = nullptr;
thread_local std::uint32_t announcedName = 0;

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto* r = static_cast<Registry*>(data);
    Registry* const outer = announcing;
    const std::uint32_t outerName = announcedName;
    announcing = r;
    announcedName = name;
    r->qt->global(r->qtData, registry, name, interface, version);
    announcing = outer;
    announcedName = outerName;
}

void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name) {
    auto* r = static_cast<Registry*>(data);
    r->qt->globalRemove(r->qtData, registry, name);
    // Qt has deleted its screen for this output now; the object goes too, so that what
    // the compositor still sends it is dropped.
    wl_proxy* output = nullptr;
    {
        std::lock_guard hold(r->lock);
        if (auto it = r->outputs.find(name); it != r->outputs.end()) {
            output = it->second;
            r->outputs.erase(it);
        }
    }
    if (output) wl_proxy_destroy(output);
}

const RegistryListener guardedRegistry{&onGlobal, &onGlobalRemove};

}  // namespace

void guardQtWaylandOutputs() {
    guarded = QLibraryInfo::version() < QVersionNumber(6, 5) && realAddListener() != nullptr;
}

bool qtWaylandOutputsGuarded() { return guarded; }

}  // namespace vistrel::gnome

// Qt's Wayland plugin resolves this against the executable first. Everything but Qt's
// registries and outputs passes through unchanged.
extern "C" __attribute__((visibility("default"))) int wl_proxy_add_listener(wl_proxy* proxy,
                                                                            void (**implementation)(void),
                                                                            void* data) {
    using namespace vistrel::gnome;
    const AddListener real = realAddListener();
    if (!real) return -1;
    if (!guarded || !implementation) return real(proxy, implementation, data);
    const char* type = wl_proxy_get_class(proxy);
    if (std::strcmp(type, "wl_registry") == 0 && ofQtWayland(implementation[0])) {
        auto* r = new Registry;
        r->qt = reinterpret_cast<const RegistryListener*>(implementation);
        r->qtData = data;
        const int result = real(
            proxy, reinterpret_cast<void (**)(void)>(const_cast<RegistryListener*>(&guardedRegistry)), r);
        if (result != 0) delete r;
        return result;
    }
    if (std::strcmp(type, "wl_output") == 0 && announcing && ofQtWayland(implementation[0])) {
        const int result = real(proxy, implementation, data);
        if (result == 0) {
            std::lock_guard hold(announcing->lock);
            announcing->outputs[announcedName] = proxy;
        }
        return result;
    }
    return real(proxy, implementation, data);
}
