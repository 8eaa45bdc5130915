// What Vistrel needs of GNOME Shell that no D-Bus service of mutter offers: listing and
// moving the windows of other programs, bringing its own window to the front, and sending
// the pointer from the monitor that a split hides onto the pane shown under it, inside
// the compositor and at the first motion there.
//
// The interface is exported on GNOME Shell's own connection to the user's session bus,
// under the name org.gnome.Shell, and nowhere else. Every client of that bus may call it,
// so every argument is checked. The pointer is sent back only while the client that asked
// for it is on the bus: when it goes, even killed, everything it set up is undone, as on
// disable().
//
// GNOME 43 and 44 load this file as a script with init()/enable()/disable(). GNOME 45
// and later load ES modules only: the same class would be the default export of a
// subclass of Extension (resource:///org/gnome/shell/extensions/extension.js), with
// `import Gio from 'gi://Gio'` in place of imports.gi, and the cursor tracker from
// global.backend alone.
'use strict';

const { Clutter, Gio, GLib, Meta } = imports.gi;
const Main = imports.ui.main;

const OBJECT_PATH = '/org/vistrel/Shell';
const INTERFACE_NAME = 'org.vistrel.Shell1';
// Raised with every change of the interface's meaning; a caller checks it first.
const VERSION = 1;

const ShellInterface = `
<node>
  <interface name="${INTERFACE_NAME}">
    <property name="Version" type="u" access="read"/>
    <method name="ListWindows">
      <arg type="a(tsiiiibbbu)" direction="out" name="windows"/>
    </method>
    <method name="MoveWindow">
      <arg type="t" direction="in" name="id"/>
      <arg type="i" direction="in" name="x"/>
      <arg type="i" direction="in" name="y"/>
    </method>
    <method name="PresentWindow">
      <arg type="t" direction="in" name="id"/>
      <arg type="(iiii)" direction="in" name="within"/>
    </method>
    <method name="RoutePointer">
      <arg type="(iiii)" direction="in" name="monitor"/>
      <arg type="a((iiii)(iiii))" direction="in" name="panes"/>
    </method>
    <method name="ReleasePointer"/>
    <signal name="PointerReleased">
      <arg type="s" name="owner"/>
    </signal>
  </interface>
</node>`;

// Layout coordinates no desktop reaches, and the most panes a split has.
const COORDINATE_LIMIT = 1 << 16;
const MAX_PANES = 8;
// How far under a pane's bottom edge a pointer that lands on the monitor counts as pushed
// out of that pane, and is held on its last row.
const CROSSING_BAND = 64;

class ArgumentError extends Error {}

function rectangle(value, what) {
    if (!Array.isArray(value) || value.length !== 4 || !value.every(Number.isInteger))
        throw new ArgumentError(`${what} is not a rectangle`);
    const [x, y, width, height] = value;
    if (Math.abs(x) > COORDINATE_LIMIT || Math.abs(y) > COORDINATE_LIMIT ||
        width < 1 || height < 1 || width > COORDINATE_LIMIT || height > COORDINATE_LIMIT)
        throw new ArgumentError(`${what} (${value.join(', ')}) is out of range`);
    return { x, y, width, height };
}

function contains(r, x, y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

function within(outer, inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
        inner.x + inner.width <= outer.x + outer.width &&
        inner.y + inner.height <= outer.y + outer.height;
}

function overlap(a, b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function clamp(value, low, high) {
    return Math.min(Math.max(value, low), high);
}

// The nearest point of `r` to (x, y).
function clampInto(r, x, y) {
    return [clamp(x, r.x, r.x + r.width - 1), clamp(y, r.y, r.y + r.height - 1)];
}

// The monitor that holds the point, or -1. The shell's own list, which changes with its
// layout all at once: mutter's may count a monitor whose place is already gone.
function monitorAt(x, y) {
    const monitor = Main.layoutManager.monitors.find(m => contains(m, x, y));
    return monitor ? monitor.index : -1;
}

// Where the pointer at (x, y) on the hidden monitor goes: held on the last row of the pane
// it was pushed out of across the monitor's top edge, else to the same relative place in
// the pane whose picture covers that part of the monitor.
function routed(route, x, y) {
    const m = route.monitor;
    if (y - m.y < CROSSING_BAND) {
        let nearest = null;
        let nearestDistance = 0;
        for (const { pane } of route.panes) {
            if (pane.y + pane.height !== m.y)
                continue;
            const distance = x < pane.x ? pane.x - x : Math.max(0, x - (pane.x + pane.width - 1));
            if (!nearest || distance < nearestDistance) {
                nearest = pane;
                nearestDistance = distance;
            }
        }
        if (nearest)
            return clampInto(nearest, x, y);
    }
    let shown = route.panes.find(p => contains(p.shown, x, y));
    if (!shown) {
        // Between two pictures, or beside them: the nearest one by x.
        shown = route.panes.reduce((best, p) => {
            const d = Math.abs(x - clamp(x, p.shown.x, p.shown.x + p.shown.width - 1));
            return !best || d < best.d ? { d, p } : best;
        }, null).p;
    }
    const u = (x - shown.shown.x) / shown.shown.width;
    const v = (y - shown.shown.y) / shown.shown.height;
    const pane = shown.pane;
    return clampInto(pane, Math.floor(pane.x + pane.width * u), Math.floor(pane.y + pane.height * v));
}

class VistrelShell {
    constructor() {
        this._object = null;
        this._route = null;
    }

    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(ShellInterface, this);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
    }

    disable() {
        this._release(true);
        this._object.unexport();
        this._object = null;
    }

    get Version() {
        return VERSION;
    }

    // Every window the shell manages, from the bottom of the stack to the top: id, title,
    // frame in the layout (x, y, width, height), whether it is ordinary (a normal window
    // in the task list), shown (not minimised) and full screen, and the id of its process
    // (0 when not known).
    ListWindowsAsync(params, invocation) {
        const managed = global.display.list_all_windows().filter(w => !w.is_override_redirect());
        const windows = global.display.sort_windows_by_stacking(managed).map(w => {
            const r = w.get_frame_rect();
            const ordinary = w.get_window_type() === Meta.WindowType.NORMAL && !w.is_skip_taskbar();
            return [w.get_id(), w.get_title() ?? '', r.x, r.y, r.width, r.height, ordinary,
                !w.minimized, w.is_fullscreen(), Math.max(0, w.get_pid())];
        });
        invocation.return_value(new GLib.Variant('(a(tsiiiibbbu))', [windows]));
    }

    // The window's frame with its top-left corner at (x, y), which must lie on a monitor.
    // A maximised or full-screen window goes onto that monitor the same; another keeps its
    // size where it fits the monitor's work area, and is made as large as that area where
    // not.
    MoveWindowAsync([id, x, y], invocation) {
        this._answer(invocation, () => {
            const window = this._window(id);
            const monitor = monitorAt(x, y);
            if (monitor < 0)
                throw new ArgumentError(`(${x}, ${y}) is on no monitor`);
            if (window.is_fullscreen() || window.get_maximized()) {
                if (window.get_monitor() !== monitor)
                    window.move_to_monitor(monitor);
                return;
            }
            const frame = window.get_frame_rect();
            const area = window.get_work_area_for_monitor(monitor);
            const width = Math.min(frame.width, area.width);
            const height = Math.min(frame.height, area.height);
            if (width === frame.width && height === frame.height)
                window.move_frame(true, x, y);
            else
                window.move_resize_frame(true, x, y, width, height);
        });
    }

    // Shows the window (not minimised) and brings it to the front; one whose frame is not
    // inside `within` (a part of one monitor) is first put in its middle.
    PresentWindowAsync([id, area], invocation) {
        this._answer(invocation, () => {
            const window = this._window(id);
            const target = rectangle(area, 'the area');
            const monitor = monitorAt(target.x, target.y);
            if (monitor < 0 || !within(Main.layoutManager.monitors[monitor], target))
                throw new ArgumentError('the area is not part of one monitor');
            if (window.minimized)
                window.unminimize();
            const frame = window.get_frame_rect();
            if (!within(target, frame)) {
                const x = target.x + Math.max(0, Math.floor((target.width - frame.width) / 2));
                const y = target.y + Math.max(0, Math.floor((target.height - frame.height) / 2));
                window.move_frame(true, x, y);
            }
            Main.activateWindow(window);
        });
    }

    // From now until ReleasePointer, until the caller leaves the bus, or until another
    // client routes it (PointerReleased names the caller then): the pointer that
    // reaches `monitor` is sent onto the pane shown there. Each pane is the part of the
    // monitor that shows it and its own place in the layout, off the monitor. No pointer
    // barrier holds the mouse at the panes' edges: mutter applies barriers to absolute
    // motion too, which would stop a jump onto the monitor where it crosses a pane's edge
    // instead of sending it to the pane shown under its end.
    //
    // Meanwhile the windows that come onto the monitor, but for the caller's full-screen
    // ones, go onto the primary monitor, as GNOME moves those of a monitor that leaves:
    // mutter puts a window there when the pane it was on moves, and it would be out of
    // sight.
    RoutePointerAsync([monitorValue, paneValues], invocation) {
        this._answer(invocation, () => {
            const monitor = rectangle(monitorValue, 'the monitor');
            if (!Array.isArray(paneValues) || paneValues.length < 1 || paneValues.length > MAX_PANES)
                throw new ArgumentError(`a split has 1 to ${MAX_PANES} panes`);
            const panes = paneValues.map(([shownValue, paneValue], i) => {
                const shown = rectangle(shownValue, `pane ${i + 1}'s picture`);
                const pane = rectangle(paneValue, `pane ${i + 1}`);
                if (!within(monitor, shown))
                    throw new ArgumentError(`pane ${i + 1}'s picture is not on the monitor`);
                if (overlap(monitor, pane))
                    throw new ArgumentError(`pane ${i + 1} overlaps the monitor`);
                if (monitorAt(pane.x, pane.y) < 0)
                    throw new ArgumentError(`pane ${i + 1} is on no monitor`);
                return { shown, pane };
            });
            // A route of another client's ends, and that client is told.
            this._release(this._route?.owner !== invocation.get_sender());
            this._route = { monitor, panes, owner: invocation.get_sender() };
            this._route.watch = Gio.bus_watch_name_on_connection(Gio.DBus.session,
                this._route.owner, Gio.BusNameWatcherFlags.NONE, null, () => this._release(true));
            // GNOME 43's tracker is the display's; later ones have it from the backend.
            const tracker = global.backend.get_cursor_tracker?.() ??
                Meta.CursorTracker.get_for_display(global.display);
            this._route.tracker = tracker;
            this._route.moved = tracker.connect('position-invalidated', () => this._pointerMoved());
            this._pointerMoved();
            this._route.entered = global.display.connect('window-entered-monitor', () => this._gatherSoon());
            // The caller's full-screen windows (its picture on the monitor) stay.
            const route = this._route;
            Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                'GetConnectionUnixProcessID', new GLib.Variant('(s)', [route.owner]), null,
                Gio.DBusCallFlags.NONE, -1, null, (bus, result) => {
                    try {
                        [route.ownerPid] = bus.call_finish(result).deep_unpack();
                    } catch (e) {
                        return;
                    }
                    this._gatherSoon();
                });
        });
    }

    ReleasePointerAsync(params, invocation) {
        this._answer(invocation, () => {
            if (this._route && this._route.owner !== invocation.get_sender())
                throw new ArgumentError('the pointer is routed for another client');
            this._release(true);
        });
    }

    _pointerMoved() {
        const route = this._route;
        if (!route)
            return;
        const [x, y] = global.get_pointer();
        if (!contains(route.monitor, x, y))
            return;
        const [toX, toY] = routed(route, x, y);
        // Mutter keeps the pointer on its monitors: a warp to where none is now (a pane
        // gone with a new layout) could land on the monitor again, and warp on and on.
        if (monitorAt(toX, toY) < 0)
            return;
        Clutter.get_default_backend().get_default_seat().warp_pointer(toX, toY);
    }

    // Once mutter has finished what moved a window (a change of monitors), and once the
    // caller's process is known.
    _gatherSoon() {
        const route = this._route;
        if (!route || route.ownerPid === undefined || route.gather)
            return;
        route.gather = GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, () => {
            route.gather = 0;
            if (this._route === route)
                this._gather(route);
            return GLib.SOURCE_REMOVE;
        });
    }

    _gather(route) {
        const primary = global.display.get_primary_monitor();
        const target = Main.layoutManager.monitors[primary];
        if (!target || overlap(route.monitor, target))
            return;
        for (const window of global.display.list_all_windows()) {
            if (window.is_override_redirect() || window.get_window_type() !== Meta.WindowType.NORMAL ||
                window.is_skip_taskbar() || (window.get_pid() === route.ownerPid && window.is_fullscreen()))
                continue;
            const r = window.get_frame_rect();
            if (contains(route.monitor, r.x + Math.floor(r.width / 2), r.y + Math.floor(r.height / 2)))
                window.move_to_monitor(primary);
        }
    }

    _release(tell) {
        const route = this._route;
        if (!route)
            return;
        this._route = null;
        if (route.gather)
            GLib.source_remove(route.gather);
        if (route.entered)
            global.display.disconnect(route.entered);
        route.tracker?.disconnect(route.moved);
        Gio.bus_unwatch_name(route.watch);
        if (tell && this._object)
            this._object.emit_signal('PointerReleased', new GLib.Variant('(s)', [route.owner]));
    }

    _window(id) {
        const window = global.display.list_all_windows().find(w => w.get_id() === id);
        if (!window || window.is_override_redirect())
            throw new ArgumentError(`no window ${id}`);
        return window;
    }

    // Runs `act`; a refused argument is answered as such, anything else as a failure.
    _answer(invocation, act) {
        try {
            act();
            invocation.return_value(null);
        } catch (e) {
            const error = e instanceof ArgumentError ? Gio.DBusError.INVALID_ARGS : Gio.DBusError.FAILED;
            invocation.return_error_literal(Gio.DBusError, error, e.message);
        }
    }
}

function init() {
    return new VistrelShell();
}
