// For Vistrel's tests on a private headless GNOME Shell: the windows the shell shows,
// with where they are, on the session bus. No D-Bus service of mutter 43 says where a
// window is.
'use strict';

const { Gio, Meta } = imports.gi;

const WindowsInterface = `
<node>
  <interface name="org.vistrel.TestWindows">
    <method name="List">
      <arg type="a(ssiiiib)" direction="out" name="windows"/>
    </method>
  </interface>
</node>`;

class TestWindows {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(WindowsInterface, this);
        this._object.export(Gio.DBus.session, '/org/vistrel/TestWindows');
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, 'org.vistrel.TestWindows',
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._object = null;
    }

    // Title, application id, frame (x, y, width, height) in the layout, and whether it
    // is shown (not minimised).
    List() {
        return global.get_window_actors()
            .map(actor => actor.meta_window)
            .filter(w => w.get_window_type() === Meta.WindowType.NORMAL)
            .map(w => {
                const r = w.get_frame_rect();
                return [w.get_title() ?? '', w.get_gtk_application_id() ?? w.get_wm_class() ?? '',
                    r.x, r.y, r.width, r.height, !w.minimized];
            });
    }
}

function init() {
    return new TestWindows();
}
