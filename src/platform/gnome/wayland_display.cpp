/*
 * Keeps a Wayland connection of its own and feeds its events into Qt's event loop. connect() binds
 * the globals it needs during two round trips, checks that the required ones came, and hands the
 * socket to a notifier; from then on readEvents() dispatches what arrives and flushes what the
 * handlers queued. The static handlers get the display or an output's entry as user data and write
 * straight into its state. Output changes are gathered in outputsDirty_ and announced once per
 * read, while pointer events go to the listener registered for the focused surface. A connection
 * error is latched in failed_, after which reading and flushing stop.
 */
#include "platform/gnome/wayland_display.h"

#include <wayland-client.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace vistrel::gnome {
namespace {

// wl_output 2 says when a description is done; xdg-output 2 names the connector.
constexpr std::uint32_t kOutputVersion = 2;
constexpr std::uint32_t kOutputManagerVersion = 2;

}  // namespace

// An output together with what its handlers need. Its address is the user data of the wl_output
// and xdg-output listeners, so an entry must stay where it is on the heap until both proxies are
// destroyed.
struct WaylandDisplay::OutputEntry {
    WaylandOutput output;
    WaylandDisplay* owner = nullptr;
    zxdg_output_v1* described = nullptr;
};

// The listener tables, and the handlers that need the display's private members.
struct WaylandDisplay::Listeners {
    static void ping(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }

    // Events of no interest still need a handler: libwayland aborts the process when an event
    // arrives whose listener entry is null.
    static void geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t) {}
    static void mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void scale(void*, wl_output*, std::int32_t) {}
    static void position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* o = &static_cast<OutputEntry*>(data)->output;
        o->x = x;
        o->y = y;
    }
    static void size(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
    // Both protocols' done events end in the same handler, so a later change told by xdg-output
    // alone also marks the outputs as changed.
    static void describedDone(void* data, zxdg_output_v1*) { done(data, nullptr); }
    static void name(void* data, zxdg_output_v1*, const char* name) {
        static_cast<OutputEntry*>(data)->output.name = QString::fromUtf8(name);
    }
    static void description(void*, zxdg_output_v1*, const char*) {}
    static void done(void* data, wl_output*) {
        auto* entry = static_cast<OutputEntry*>(data);
        entry->output.done = true;
        // Only flagged here: readEvents() emits the signal after dispatching, when the handlers
        // for that batch have run.
        entry->owner->outputsDirty_ = true;
    }

    static void enter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y) {
        auto* self = static_cast<WaylandDisplay*>(data);
        // Motion events carry no surface, so the one entered is remembered for them. Coordinates
        // are fixed-point with 8 fractional bits: a raw 384 becomes 1.5.
        self->pointerFocus_ = surface;
        if (auto it = self->pointerListeners_.find(surface); it != self->pointerListeners_.end())
            it->second->pointerEntered(wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
    static void leave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
        auto* self = static_cast<WaylandDisplay*>(data);
        // Compared first, so that a leave for one surface does not clear the focus another has
        // taken.
        if (self->pointerFocus_ == surface) self->pointerFocus_ = nullptr;
        if (auto it = self->pointerListeners_.find(surface); it != self->pointerListeners_.end())
            it->second->pointerLeft();
    }
    static void motion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto* self = static_cast<WaylandDisplay*>(data);
        if (auto it = self->pointerListeners_.find(self->pointerFocus_); it != self->pointerListeners_.end())
            it->second->pointerMoved(wl_fixed_to_double(x), wl_fixed_to_double(y));
    }
    static void button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
    static void frame(void*, wl_pointer*) {}
    static void axisSource(void*, wl_pointer*, std::uint32_t) {}
    static void axisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
    static void axisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
    static void axisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

    static void seatName(void*, wl_seat*, const char*) {}

    static constexpr xdg_wm_base_listener wmBase{&ping};
    // Handlers for events newer than version 2 may stay unset, because onGlobal() binds wl_output
    // at that version at most. Raising kOutputVersion means adding them here.
    static constexpr wl_output_listener output{
        .geometry = &geometry, .mode = &mode, .done = &done, .scale = &scale};
    static constexpr zxdg_output_v1_listener xdgOutput{.logical_position = &position,
                                                       .logical_size = &size,
                                                       .done = &describedDone,
                                                       .name = &name,
                                                       .description = &description};
    // Positional, so the order must follow the protocol's event order. The seat is bound at
    // version 5 or lower, which reaches up to axisDiscrete; axisValue120 belongs to a later
    // version.
    static constexpr wl_pointer_listener pointer{&enter,        &leave,       &motion,     &button,
                                                 &axis,         &frame,       &axisSource, &axisStop,
                                                 &axisDiscrete, &axisValue120};
    static constexpr wl_seat_listener seat{&WaylandDisplay::onSeatCapabilities, &seatName};
    static constexpr wl_registry_listener registry{&WaylandDisplay::onGlobal,
                                                   &WaylandDisplay::onGlobalRemove};
};

Result<std::unique_ptr<WaylandDisplay>> WaylandDisplay::connect() {
    std::unique_ptr<WaylandDisplay> self(new WaylandDisplay);
    self->display_ = wl_display_connect(nullptr);
    // From here on, a failure simply returns: `self` goes out of scope and the destructor releases
    // whatever had been bound.
    if (!self->display_)
        return Error(std::string("cannot connect to the Wayland compositor: ") + std::strerror(errno));
    self->registry_ = wl_display_get_registry(self->display_);
    wl_registry_add_listener(self->registry_, &Listeners::registry, self.get());
    // The globals, then the outputs' first descriptions.
    if (wl_display_roundtrip(self->display_) < 0 || wl_display_roundtrip(self->display_) < 0)
        return Error("the Wayland compositor closed the connection");
    // Only what the windows cannot do without is required. A seat or an output may be absent now
    // and come later through onGlobal().
    const char* missing = !self->compositor_      ? "wl_compositor"
                          : !self->subcompositor_ ? "wl_subcompositor"
                          : !self->shm_           ? "wl_shm"
                          : !self->wmBase_        ? "xdg_wm_base"
                          : !self->viewporter_    ? "wp_viewporter"
                          : !self->outputManager_ ? "zxdg_output_manager_v1 2"
                                                  : nullptr;
    if (missing) return Error(std::string("the Wayland compositor offers no ") + missing);
    self->notifier_ =
        new QSocketNotifier(wl_display_get_fd(self->display_), QSocketNotifier::Read, self.get());
    QObject::connect(self->notifier_, &QSocketNotifier::activated, self.get(),
                     [d = self.get()] { d->readEvents(); });
    // Sends what the last round trip's handlers queued, such as the request for the seat's
    // pointer. It comes after the notifier is made because checkError() uses notifier_.
    self->flush();
    return self;
}

WaylandDisplay::~WaylandDisplay() {
    if (!display_) return;
    // The notifier goes first, as it watches the descriptor that wl_display_disconnect() closes.
    // Proxies must be destroyed before the disconnect, and each xdg-output before the wl_output it
    // describes.
    delete notifier_;
    for (auto& [name, o] : outputs_) {
        if (o->described) zxdg_output_v1_destroy(o->described);
        wl_output_destroy(o->output.output);
    }
    if (outputManager_) zxdg_output_manager_v1_destroy(outputManager_);
    if (pointer_) wl_pointer_destroy(pointer_);
    if (seat_) wl_seat_destroy(seat_);
    if (viewporter_) wp_viewporter_destroy(viewporter_);
    if (wmBase_) xdg_wm_base_destroy(wmBase_);
    if (shm_) wl_shm_destroy(shm_);
    if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

void WaylandDisplay::onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                              std::uint32_t version) {
    auto* self = static_cast<WaylandDisplay*>(data);
    const auto bind = [&](const wl_interface* type, std::uint32_t wanted) {
        // Takes the lower of the offered and the wanted version, since binding above the offer is
        // a protocol error: 4 wanted and 6 offered gives 4, 3 offered gives 3.
        return wl_registry_bind(registry, name, type, std::min(version, wanted));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        self->compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
        self->subcompositor_ = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        self->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        self->wmBase_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(self->wmBase_, &Listeners::wmBase, self);
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        self->viewporter_ = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               version >= kOutputManagerVersion) {
        // A manager older than version 2 is not bound, so connect() reports it as missing.
        self->outputManager_ = static_cast<zxdg_output_manager_v1*>(
            bind(&zxdg_output_manager_v1_interface, kOutputManagerVersion));
        // Globals come in no promised order. Outputs announced before the manager were left
        // undescribed and are caught up here; later ones are described when they are bound.
        for (auto& [global, o] : self->outputs_) self->describe(*o);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        // Only one seat is used at a time; others announced while it exists are ignored. Its
        // global name is kept to recognise its removal.
        self->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
        self->seatName_ = name;
        wl_seat_add_listener(self->seat_, &Listeners::seat, self);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= kOutputVersion) {
        auto o = std::make_unique<OutputEntry>();
        o->owner = self;
        o->output.output = static_cast<wl_output*>(bind(&wl_output_interface, kOutputVersion));
        // The listener gets the entry's heap address, which stays the same when the unique_ptr is
        // moved into the map below.
        wl_output_add_listener(o->output.output, &Listeners::output, o.get());
        self->describe(*o);
        self->outputs_[name] = std::move(o);
    }
}

void WaylandDisplay::onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WaylandDisplay*>(data);
    // seat_ is tested too because seatName_ keeps its old value after the seat has gone.
    if (name == self->seatName_ && self->seat_) {
        if (self->pointer_) wl_pointer_destroy(self->pointer_);
        self->pointer_ = nullptr;
        self->pointerFocus_ = nullptr;
        wl_seat_destroy(self->seat_);
        self->seat_ = nullptr;
        return;
    }
    auto it = self->outputs_.find(name);
    if (it == self->outputs_.end()) return;
    // Copied before the entry is erased. The signal comes last, so a receiver that calls output()
    // no longer finds this monitor; pointers obtained from output() or outputOf() for it are
    // invalid by then.
    const QString connector = it->second->output.name;
    if (it->second->described) zxdg_output_v1_destroy(it->second->described);
    wl_output_destroy(it->second->output.output);
    self->outputs_.erase(it);
    emit self->outputRemoved(connector);
}

// The connector and the place, which xdg-output tells; a description asked before
// wl_output's done is complete at that done.
void WaylandDisplay::describe(OutputEntry& entry) {
    // Called both when an output is bound and when the manager is, in whichever order they come;
    // the second condition keeps an output from getting two descriptions.
    if (!outputManager_ || entry.described) return;
    entry.described = zxdg_output_manager_v1_get_xdg_output(outputManager_, entry.output.output);
    zxdg_output_v1_add_listener(entry.described, &Listeners::xdgOutput, &entry);
}

void WaylandDisplay::onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<WaylandDisplay*>(data);
    const bool hasPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    // The event can come again whenever devices are plugged in or removed, so the pointer is made
    // or destroyed only when its presence has changed.
    if (hasPointer && !self->pointer_) {
        self->pointer_ = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(self->pointer_, &Listeners::pointer, self);
    } else if (!hasPointer && self->pointer_) {
        wl_pointer_destroy(self->pointer_);
        self->pointer_ = nullptr;
        self->pointerFocus_ = nullptr;
    }
}

const WaylandOutput* WaylandDisplay::output(const QString& name) const {
    for (const auto& [global, o] : outputs_) {
        // An output whose first description is still incomplete is not found. The pointer returned
        // refers into the entry and lasts until the output is removed.
        if (o->output.done && o->output.name == name) return &o->output;
    }
    return nullptr;
}

const WaylandOutput* WaylandDisplay::outputOf(const wl_output* output) const {
    for (const auto& [global, o] : outputs_) {
        // Unlike output(), this also finds an output that is not yet fully described, so its name
        // and place may still be defaults.
        if (o->output.output == output) return &o->output;
    }
    return nullptr;
}

void WaylandDisplay::setPointerListener(wl_surface* surface, PointerListener* listener) {
    if (listener) {
        // Replaces an earlier listener of the same surface. If the pointer is already on the
        // surface, the new one gets motion without a pointerEntered() first.
        pointerListeners_[surface] = listener;
    } else {
        // Neither the surface nor the listener is owned, so this has to happen before either is
        // destroyed. Dropping the focus as well keeps a dead surface's address from being matched
        // later.
        pointerListeners_.erase(surface);
        if (pointerFocus_ == surface) pointerFocus_ = nullptr;
    }
}

// No rectangle is added, which leaves the region empty. It is not kept here, so the caller has to
// destroy it.
wl_region* WaylandDisplay::createEmptyRegion() { return wl_compositor_create_region(compositor_); }

void WaylandDisplay::flush() {
    if (failed_) return;
    // A full socket (EAGAIN) is sent at the next flush.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) checkError();
}

void WaylandDisplay::readEvents() {
    if (failed_) return;
    // prepare_read refuses while events are still queued, so these are dispatched first. Once it
    // succeeds, the read must follow, which wl_display_read_events() does.
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return checkError();
    }
    if (wl_display_read_events(display_) < 0) return checkError();
    // The read only queues events; the handlers run here.
    if (wl_display_dispatch_pending(display_) < 0) return checkError();
    // The flag is cleared before the signal goes out, so a change noted while receivers run is
    // kept for the next read. Outputs described during connect() are announced by the first read.
    if (std::exchange(outputsDirty_, false)) emit outputsChanged();
    // Sends replies the handlers queued, such as the pong that tells the compositor this client is
    // alive.
    flush();
}

void WaylandDisplay::checkError() {
    if (failed_) return;
    const int error = wl_display_get_error(display_);
    if (error == 0) return;
    // Latched before the signal, so failed() is emitted once at most, even if a receiver calls
    // flush().
    failed_ = true;
    // A closed socket stays readable, so an enabled notifier would fire without end.
    notifier_->setEnabled(false);
    std::uint32_t code = 0;
    const wl_interface* interface = nullptr;
    wl_display_get_protocol_error(display_, &interface, &code);
    // `interface` is set when the compositor reported a protocol error: code 3 on xdg_wm_base
    // reads "error 3 on xdg_wm_base". Otherwise the text comes from the errno value.
    emit failed(interface ? QStringLiteral("the Wayland compositor ended the connection: error %1 on %2")
                                .arg(code)
                                .arg(QString::fromUtf8(interface->name))
                          : QStringLiteral("the connection to the Wayland compositor failed: %1")
                                .arg(QString::fromUtf8(std::strerror(error))));
}

}  // namespace vistrel::gnome
