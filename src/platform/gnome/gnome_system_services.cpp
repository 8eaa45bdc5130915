#include "platform/gnome/gnome_system_services.h"

namespace vistrel::gnome {

PlatformTexts gnomeTexts() {
    PlatformTexts t;
    t.virtualDisplaysRefused = "Mutter refused to create the virtual monitors.";
    // Mutter's own screen cast lets every client of the session read the screen: never
    // shown (the permission is open).
    t.screenCaptureUnavailable = "";
    t.screenNotFound = "Physical monitor not found among GNOME's screens";
    t.notCapturableSuffix = " is not streamed by mutter's screen cast";
    t.fullScreenNote =
        "Each pane is a monitor of its own to GNOME: maximise or go full screen inside one pane, or move a "
        "window to another pane with Super+Shift+arrow.";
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
        "GNOME does not let Vistrel move other programs' windows: those open when the split starts stay "
        "on the physical monitor, under the picture. Bring one up with Alt+Tab to it, then "
        "Super+Shift+Up, which sends it to the pane above.";
    t.trayHostMissing =
        "GNOME shows the icon only with the extension \"AppIndicator and KStatusNotifierItem Support\" "
        "(gnome-shell-extension-appindicator); vistrel --settings opens the settings window at any time.";
    t.systemSettingsOwner = "org.gnome.Settings";
    // mutter's logical layout draws such a pane as a monitor at scale 2.
    t.doubledPane = "HiDPI";
    return t;
}

}  // namespace vistrel::gnome
