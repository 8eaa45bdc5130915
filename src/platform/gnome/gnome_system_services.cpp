/*
 * Lists, moves and presents desktop windows through the GNOME Shell extension, and supplies the
 * wording that names GNOME's own services. The window calls keep no list of their own: each one
 * asks the extension, and a failed request comes back as an empty list or as false, without its
 * reason. The handle that windows() gives is what move and present pass on to name the window. The
 * texts are put together anew on each call, from constants alone.
 */
#include "platform/gnome/gnome_system_services.h"

#include <unistd.h>

#include <cmath>

#include "platform/gnome/shell_extension.h"

namespace vistrel::gnome {

GnomeWindowMoves::GnomeWindowMoves(ShellExtension& extension) : extension_(extension) {}

// Nothing is remembered here: each call asks the extension, so the answer can change while the
// program runs.
Access GnomeWindowMoves::ExtensionAccess::access() {
    return extension_.available() ? Access::Open : Access::Unavailable;
}

std::vector<DesktopWindow> GnomeWindowMoves::windows() {
    std::vector<DesktopWindow> out;
    const auto listed = extension_.windows();
    // A caller cannot tell this empty list from a desktop without windows.
    if (!listed) return out;
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const ShellExtension::Window& w : *listed) {
        DesktopWindow window;
        window.handle = w.id;
        window.topLeft = Point{double(w.frame.x()), double(w.frame.y())};
        // Ownership goes by process id, so the windows of a second running copy of the program
        // count as another program's.
        window.own = w.pid == self;
        // This application's full-screen windows are its compositor surfaces, which
        // nobody works in.
        window.ordinary = w.ordinary && !(window.own && w.fullScreen);
        out.push_back(window);
    }
    return out;
}

bool GnomeWindowMoves::move(std::uint64_t handle, Point topLeft) {
    // The extension takes whole coordinates; lround goes to the nearest, with halves away from
    // zero: 10.5 becomes 11 and -10.5 becomes -11.
    return extension_.moveWindow(handle, QPoint(int(std::lround(topLeft.x)), int(std::lround(topLeft.y))))
        .has_value();
}

bool GnomeWindowMoves::present(std::uint64_t handle, const Rect& within) {
    const QRect area(int(std::ceil(within.minX())), int(std::ceil(within.minY())),
                     int(std::floor(within.width())), int(std::floor(within.height())));
    return extension_.presentWindow(handle, area).has_value();
}

std::string shellExtensionMissing() {
    // Starting from a std::string lets + join the pieces even if kUuid is a plain character array.
    // The id is taken from ShellExtension, so the command shown follows any change to it.
    return std::string(
               "Vistrel's GNOME Shell extension is not enabled, so windows open on the monitor stay "
               "under the panes' picture and the pointer takes a few frames to come back from it. "
               "Enabled, it moves those windows onto the panes and back, brings the settings window "
               "to the front and sends the pointer back within a frame: run gnome-extensions enable ") +
           ShellExtension::kUuid +
           " (once installed, GNOME Shell sees it after the next login). The split works without it.";
}

PlatformTexts gnomeTexts() {
    // A field not set below keeps the default that PlatformTexts gives it.
    PlatformTexts t;
    t.virtualDisplaysRefused = "Mutter refused to create the virtual monitors.";
    // Mutter's own screen cast lets every client of the session read the screen: never
    // shown (the permission is open).
    t.screenCaptureUnavailable = "";
    t.screenNotFound = "Physical monitor not found among GNOME's screens";
    // The leading space lets this follow a name directly.
    t.notCapturableSuffix = " is not streamed by mutter's screen cast";
    t.fullScreenNote =
        "Each pane is a monitor of its own to GNOME: maximise or go full screen inside one pane, or move a "
        "window to another pane with Super+Shift+arrow.";
    // The shortcut is spelled out in five texts from here to desktopShortcutAdded, not derived
    // from a KeyChord: another default chord means changing each of them.
    t.hotKeyNote = "Toggle the split anytime with Ctrl+Alt+Super+P.";
    t.hotKeyLabel = "Ctrl+Alt+Super+P";
    t.globalShortcutsUnavailable =
        "GNOME lets no program take a global shortcut of its own, so Ctrl+Alt+Super+P does nothing "
        "unless GNOME's keyboard shortcuts run vistrel --toggle on it.";
    t.desktopShortcutOffer =
        "GNOME can run vistrel --toggle on Ctrl+Alt+Super+P as a custom keyboard shortcut.";
    t.desktopShortcutAdded =
        "Added: Ctrl+Alt+Super+P toggles the split. GNOME's Settings list it under Keyboard, Keyboard "
        "Shortcuts, Custom Shortcuts.";
    // The pointer cannot reach the physical monitor during a split, so no window there
    // can be dragged; the keyboard can still send one to the pane above.
    t.windowMovesUnavailable =
        std::string(
            "GNOME lets Vistrel move other programs' windows only through Vistrel's GNOME "
            "Shell extension (gnome-extensions enable ") +
        ShellExtension::kUuid +
        "), which is not enabled: the windows open when the split starts stay on the "
        "physical monitor, under the picture. Bring one up with Alt+Tab to it, then "
        "Super+Shift+Up, which sends it to the pane above.";
    t.trayHostMissing =
        "GNOME shows the icon only with the extension \"AppIndicator and KStatusNotifierItem Support\" "
        "(gnome-shell-extension-appindicator); vistrel --settings opens the settings window at any time.";
    // An application id, not a sentence to show: reworded, it would no longer name GNOME's
    // Settings.
    t.systemSettingsOwner = "org.gnome.Settings";
    // mutter's logical layout draws such a pane as a monitor at scale 2.
    t.doubledPane = "HiDPI";
    return t;
}

}  // namespace vistrel::gnome
