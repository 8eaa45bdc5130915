#pragma once

#include <QCoreApplication>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/hot_key.h"
#include "controller/pane_controller.h"

namespace vistrel {

class SettingsView;

// `frame` centred on `area` and moved inside it where it sticks out.
QRect placedOn(const QRect& frame, const QRect& area);

// The application: owns the one pane controller, the tray icon with its menu, the
// global hot key and, from its first opening, the settings window. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // The global shortcut that toggles the split: Ctrl+Alt+Super+P.
    static constexpr KeyChord kHotKeyChord{
        U'P', static_cast<std::uint8_t>(KeyModifier::control | KeyModifier::alt | KeyModifier::super)};

    // The desktop's own shortcut that runs the toggle on the chord, offered where the
    // desktop lets no application take it.
    static DesktopShortcut toggleShortcut();

    explicit AppDelegate(Platform& platform, QObject* parent = nullptr);
    ~AppDelegate() override;

    PaneController& controller() { return *controller_; }

    // Builds the tray icon, its menu and the hot key, reports what the command line
    // ignored, applies its layout options, hands over to the snapshot mode, then queues
    // the split's start and/or opens the settings window.
    void launch(const CommandLine& line);
    // Applies "--layout" and then "--looks-like" values to the controller's layout; one
    // line for each value refused, which leaves the layout as it was.
    std::vector<std::string> applyLayoutOptions(const std::optional<std::string>& layout,
                                                const std::optional<std::string>& looksLike);
    // The same rules applied to `base`, changing nothing: the layout the values give and
    // the lines of the values refused.
    struct LayoutOptions {
        Layout layout;
        std::vector<std::string> refused;
    };
    LayoutOptions checkLayoutOptions(const std::optional<std::string>& layout,
                                     const std::optional<std::string>& looksLike, const Layout& base) const;
    // Stops the split, whether or not one runs.
    void shutdown();

    // Rebuilds the tray menu from the controller's state of this moment.
    void rebuildMenu();
    void toggleSplit();
    // Queues the controller's start; it runs once the current event is handled.
    void startSplit();
    void gather();
    void openSettings();

    // A call came through the control interface: the user drives Vistrel from outside,
    // so closing the window without a tray no longer quits.
    void noteControlInUse();
    // Ends the application (the menu, --quit, a termination signal). Qt closes the
    // windows on the way out; the settings window closing then is not the user's.
    void quit();
    // Whether a tray host runs; the platform's answer unless a test says otherwise.
    void setTrayAvailability(std::function<bool()> available);
    // Where the tray icon is on the desktop; the icon's own answer unless a test says
    // otherwise (an invalid rectangle where the tray host does not say).
    void setTrayGeometry(std::function<QRect()> geometry);
    // How the application ends with a status (after a snapshot, or when the window that
    // stands in for the tray closes); QCoreApplication::exit unless a test says otherwise.
    void setExit(std::function<void(int)> exit);

    // The notice topic of a hot key that could not be taken.
    static constexpr const char* kHotKeyNotice = "hot key";
    // The notice topic of a tray icon that a split hides.
    static constexpr const char* kTrayNotice = "tray icon";
    // The notice topic of a desktop with no tray host at all.
    static constexpr const char* kNoTrayNotice = "no tray";
    // Seconds after a split changes before the icon's place is looked at: tray hosts lay
    // themselves out again once the screen has changed.
    static constexpr double kTrayLookDelay = 2.0;

    QString trayToolTip() const;
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
    QWidget* settingsWindow() const { return settingsWindow_.get(); }
    SettingsView* settingsView() const { return settingsView_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshTray();
    // An open settings window that a running split leaves out of sight (on the hidden
    // monitor, or where no screen is) goes to the primary screen: the pane where new
    // windows open. On Wayland, where only the compositor knows the window's place, it is
    // mapped anew after the panes change in number.
    void keepSettingsInSight();
    // Where the desktop lets this application present its own windows: puts the settings
    // window on the pane where new windows open during a split, on the monitor otherwise,
    // and brings it to the front, once the desktop lists it (asked up to `triesLeft` times).
    void presentSettings(int triesLeft);
    static constexpr int kPresentTries = 30;
    static constexpr double kPresentRetry = 0.1;
    // A tray host that lays itself out by the monitor's output rather than by the panes
    // (tint2) can leave the icon under the picture a composited split shows: the user is
    // told what still reaches Vistrel.
    void lookAtTrayIcon();
    void lookAtTrayIconSoon();
    // Whether the chord toggles the split: this application holds it, or the desktop's
    // own shortcut runs the toggle on it.
    bool hotKeyWorks() const;
    Status addDesktopShortcut();

    Platform& platform_;
    std::function<bool()> trayAvailable_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    std::function<QRect()> trayGeometry_ = [this] { return trayIcon_ ? trayIcon_->geometry() : QRect(); };
    std::function<void(int)> exit_ = [](int status) { QCoreApplication::exit(status); };
    bool controlInUse_ = false;
    bool standsInForTray_ = false;
    bool quitting_ = false;
    std::unique_ptr<PaneController> controller_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<QWidget> settingsWindow_;
    std::size_t settingsPaneCount_ = 0;  // the panes there were when it last opened
    SettingsView* settingsView_ = nullptr;
    std::unique_ptr<HotKey> hotKey_;
    bool desktopShortcut_ = false;
};

}  // namespace vistrel
