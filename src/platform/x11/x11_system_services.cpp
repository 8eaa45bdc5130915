#include "platform/x11/x11_system_services.h"

namespace vistrel::x11 {

PlatformTexts x11Texts() {
    PlatformTexts t;
    t.virtualDisplaysRefused = "The X server refused to create the virtual displays.";
    // Every X client may read the screen: never shown (the permission is open).
    t.screenCaptureUnavailable = "";
    t.screenNotFound = "Physical monitor not found as an X screen";
    t.notCapturableSuffix = " is not visible to the X server";
    t.fullScreenNote =
        "Each pane is a monitor of its own to the X server: maximise or go full screen inside one pane "
        "with your window manager.";
    t.hotKeyNote = "Toggle the split anytime with Ctrl+Alt+Super+P.";
    t.hotKeyLabel = "Ctrl+Alt+Super+P";
    // Every X client may grab keys: never shown (canGrab is true).
    t.globalShortcutsUnavailable = "";
    // Nor the offer of a window manager's own key binding in its place.
    t.desktopShortcutOffer = "";
    t.desktopShortcutAdded = "";
    // Every X client may move any window: never shown (the permission is open).
    t.windowMovesUnavailable = "";
    t.trayHostMissing =
        "A tray such as your panel's, stalonetray or trayer shows the icon; vistrel --settings opens the "
        "settings window at any time.";
    t.systemSettingsOwner = "Arandr";
    // The X screen has one pixel per point: a pane of smaller text is magnified.
    t.doubledPane = "scaled";
    return t;
}

}  // namespace vistrel::x11
