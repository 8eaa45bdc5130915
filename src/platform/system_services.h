#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"

namespace vistrel {

// Whether Vistrel opens when the user logs in.
class Autostart {
public:
    virtual ~Autostart() = default;
    virtual bool isEnabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

// Notifications of a change of the screen configuration, delivered on the main thread.
class ScreenChangeNotifications {
public:
    using Token = std::uint64_t;
    virtual ~ScreenChangeNotifications() = default;
    virtual Token addObserver(std::function<void()> observer) = 0;
    virtual void removeObserver(Token token) = 0;
};

// The user's preferences of this application: data values by key.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual std::optional<std::vector<std::uint8_t>> data(const std::string& key) = 0;
    // Why the last data() found nothing it could use in the store itself: a file that is
    // not a regular one, cannot be read, or is not in the store's own form. Nothing when
    // the store was sound (a missing value included).
    virtual std::optional<std::string> readProblem() { return std::nullopt; }
    // Stores the value, or says why it could not.
    virtual Status setData(const std::string& key, const std::vector<std::uint8_t>& bytes) = 0;
    // Keeps a copy of the preferences as they are now, beside them, before damaged
    // values in them are overwritten: where the copy is, or why it could not be made.
    struct Copy {
        std::optional<std::string> where;
        std::optional<std::string> error;
    };
    virtual Copy keepCopy() = 0;
};

// The system console. Lines are written verbatim, never used as a format; `level` is the
// line's weight for whatever files the console (the session's journal).
class Console {
public:
    virtual ~Console() = default;
    virtual void writeLine(LogLevel level, std::string_view line) = 0;
};

// The main thread's event loop and clock.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Monotonic seconds; any thread.
    virtual double now() = 0;
    // Runs the main thread's event loop, nested, for `seconds`.
    virtual void runFor(double seconds) = 0;
    // Runs `work` on the main thread after `seconds`.
    virtual void after(double seconds, std::function<void()> work) = 0;
};

// Texts that name the platform's own services, and the platform's own settings that
// the settings window warns about.
struct PlatformTexts {
    std::string virtualDisplaysRefused;      // a virtual display was refused at start
    std::string screenCaptureUnavailable;    // why Vistrel cannot read the screen here
    std::string screenNotFound;              // the physical monitor has no screen
    std::string notCapturableSuffix;         // after "Pane N": the capture service cannot see it
    std::string fullScreenNote;              // the settings window's note on full screen
    std::string hotKeyNote;                  // its sentence on the hot key, shown while the hot key works
    std::string hotKeyLabel;                 // the hot key in the platform's words, for the menu
    std::string globalShortcutsUnavailable;  // why the desktop takes no global shortcut
    std::string desktopShortcutOffer;        // the settings window's offer of the desktop's own shortcut
    std::string desktopShortcutAdded;        // where that shortcut is, once added
    std::string windowMovesUnavailable;      // why Vistrel cannot move other programs' windows here
    std::string trayHostMissing;             // what shows the tray icon on this desktop, when nothing does
    std::string systemSettingsOwner;         // owner of the system's display settings window
    // A pane at double resolution, as it is shown: "HiDPI" where it is drawn at two
    // pixels per point, "scaled" where it is drawn at one and magnified.
    std::string doubledPane;
};

}  // namespace vistrel
