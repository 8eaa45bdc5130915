#include "app/app_delegate.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

#include "app/app_icon.h"
#include "app/launch.h"
#include "core/log.h"
#include "display/virtual_pane.h"
#include "model/launch_options.h"
#include "settings/settings_view.h"
#include "snapshot/snapshot.h"

namespace vistrel {

namespace {

// Where the compositor alone knows and decides where the windows are.
bool onWayland() { return QGuiApplication::platformName() == QLatin1String("wayland"); }

// The platform style's menu, with room to breathe: taller rows and a clear gap between
// titles and their shortcuts.
class TrayMenuStyle : public QProxyStyle {
public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type == CT_MenuItem && item && item->menuItemType != QStyleOptionMenuItem::Separator) {
            result += QSize(28, 6);
        }
        return result;
    }
};

// A copy of the window's icon in grey, for a tray icon that shows no split runs.
QIcon idleIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QImage image = drawVistrelIcon(size).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(line[x]);
                line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 3 / 4);
            }
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace

QRect placedOn(const QRect& frame, const QRect& area) {
    QRect placed = frame;
    placed.moveCenter(area.center());
    // Kept inside the area; a window larger than it keeps its top-left corner in view.
    placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
    return placed;
}

AppDelegate::AppDelegate(Platform& platform, QObject* parent)
    : QObject(parent), platform_(platform), controller_(std::make_unique<PaneController>(platform)) {
    // Every quit request (the menu, the session, SIGINT/SIGTERM) ends here.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::shutdown);
}

AppDelegate::~AppDelegate() {
    // The hot key goes first: its action refers to the controller.
    hotKey_.reset();
    settingsWindow_.reset();
}

void AppDelegate::launch(const CommandLine& line) {
    trayIcon_ = std::make_unique<QSystemTrayIcon>();
    for (auto signal : {&PaneController::isRunningChanged, &PaneController::isBusyChanged,
                        &PaneController::lastErrorChanged, &PaneController::noticesChanged}) {
        connect(controller_.get(), signal, this, &AppDelegate::refreshTray);
    }
    refreshTray();
    // On Wayland the compositor places windows, and leaves the settings window where it
    // was when the split moves the physical monitor: under the picture during a split, off
    // the desktop after it. Mapped anew when the split starts or stops, it opens where
    // the desktop opens new windows: on the pane under the pointer, on the monitor after.
    connect(controller_.get(), &PaneController::isRunningChanged, this, [this] {
        if (settingsWindow_ && settingsWindow_->isVisible() && onWayland()) openSettings();
    });
    // A start, an apply and a stop each end with the busy flag's fall.
    for (auto signal : {&PaneController::isRunningChanged, &PaneController::isBusyChanged})
        connect(controller_.get(), signal, this, &AppDelegate::lookAtTrayIconSoon);
    // Qt learns of the panes as screens some time after the split has made them.
    connect(controller_.get(), &PaneController::isBusyChanged, this, &AppDelegate::keepSettingsInSight);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &AppDelegate::keepSettingsInSight);
    connect(qApp, &QGuiApplication::screenAdded, this, &AppDelegate::keepSettingsInSight);

    // Empty until it opens; rebuilt at every opening.
    menu_ = std::make_unique<QMenu>();
    auto* style = new TrayMenuStyle();
    style->setParent(menu_.get());
    menu_->setStyle(style);
    QFont font = menu_->font();
    font.setPixelSize(13);
    menu_->setFont(font);
    QPalette palette = menu_->palette();
    palette.setColor(QPalette::Highlight, QColor(0x0A, 0x7A, 0xFF));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    menu_->setPalette(palette);
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::rebuildMenu);
    trayIcon_->setContextMenu(menu_.get());
    // A click on the icon opens the menu too, as a menu-bar item does.
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
            });
    trayIcon_->show();

    GlobalShortcuts& shortcuts = platform_.globalShortcuts();
    if (shortcuts.canGrab()) {
        hotKey_ = std::make_unique<HotKey>(shortcuts, kHotKeyChord, [delegate = QPointer<AppDelegate>(this)] {
            if (delegate) delegate->controller_->toggle();
        });
    } else {
        desktopShortcut_ = shortcuts.hasDesktopShortcut(toggleShortcut());
    }
    if (!hotKey_ && !desktopShortcut_) {
        const bool offered = shortcuts.canAddDesktopShortcut(toggleShortcut()).has_value();
        platform_.app().notices().post(kHotKeyNotice,
                                       platform_.texts().globalShortcutsUnavailable +
                                           (offered ? " The settings window can add it as a shortcut "
                                                      "of the desktop's own."
                                                    : "") +
                                           " The tray menu, the settings window and vistrel "
                                           "--toggle still work.");
    } else if (hotKey_ && !hotKey_->isRegistered()) {
        platform_.app().notices().post(kHotKeyNotice,
                                       "The hot key " + platform_.texts().hotKeyLabel +
                                           " is held by another program, so it does nothing here; the "
                                           "tray menu, the settings window and vistrel --toggle still work.");
    }

    Console& console = platform_.app().console();
    for (const std::string& ignored : line.ignored) log(console, LogLevel::Warning, ignored);
    controller_->setAnyWindowManager(line.anyWindowManager);
    for (const std::string& refused : applyLayoutOptions(line.layout, line.looksLike)) {
        log(console, LogLevel::Warning, refused);
    }

    if (line.snapshot) {
        Snapshot::runIfRequested(platform_, *line.snapshot, [this](bool written) {
            // The snapshot is a run of its own: the process ends with its outcome.
            exit_(written ? 0 : 1);
        });
    }

    LaunchDecision decision = decideLaunch(line, controller_->layout());
    // Nothing runs yet, so a toggle starts the split, as --start does.
    if (line.toggle) decision = {true, line.settings};
    controlInUse_ = controlInUse_ || line.toggle;
    if (!trayAvailable_()) {
        // Without a tray host the window is the only way in; closing it quits, unless
        // the user drives Vistrel from outside.
        standsInForTray_ = true;
        // One short line on the console at every launch; the settings window says the rest.
        std::string details =
            controlInUse_ ? "No system tray is running: Vistrel runs without an icon, driven by vistrel "
                            "--toggle, --settings and --quit."
                          : "No system tray is running, so this window stands in for the tray icon: "
                            "closing it quits Vistrel (vistrel --toggle keeps it running without a "
                            "window).";
        if (const std::string& host = platform_.texts().trayHostMissing; !host.empty()) details += " " + host;
        platform_.app().notices().post(kNoTrayNotice, details,
                                       controlInUse_
                                           ? "no system tray: Vistrel runs without an icon; "
                                             "vistrel --settings shows its window"
                                           : "no system tray: the settings window stands in for the "
                                             "tray icon, and closing it quits Vistrel");
        if (!controlInUse_) decision.openSettings = true;
    }
    // The start runs after launching has finished, so a settings window opened below
    // shows before the split starts.
    if (decision.startSplit) startSplit();
    if (decision.openSettings) openSettings();
}

std::vector<std::string> AppDelegate::applyLayoutOptions(const std::optional<std::string>& layout,
                                                         const std::optional<std::string>& looksLike) {
    // Each value taken is stored as it is taken, "--layout" first.
    std::vector<std::string> refused;
    for (const auto& [fractions, points] : {std::pair{layout, std::optional<std::string>()},
                                            std::pair{std::optional<std::string>(), looksLike}}) {
        if (!fractions && !points) continue;
        LayoutOptions options = checkLayoutOptions(fractions, points, controller_->layout());
        if (options.refused.empty()) controller_->setLayout(options.layout);
        refused.insert(refused.end(), options.refused.begin(), options.refused.end());
    }
    return refused;
}

AppDelegate::LayoutOptions AppDelegate::checkLayoutOptions(const std::optional<std::string>& layout,
                                                           const std::optional<std::string>& looksLike,
                                                           const Layout& base) const {
    LayoutOptions options{base, {}};
    // Each value is checked against the layout as the one before left it; a refused one
    // changes nothing and so is never stored.
    const auto apply = [&](const char* option, const std::string& value, auto rule) {
        Result<Layout> result = rule(value, options.layout, controller_->physical());
        if (result) {
            options.layout = std::move(*result);
        } else {
            options.refused.push_back(std::string("ignored \"") + option + " " + excerpt(value) +
                                      "\": " + result.error().text + "; the stored layout is kept");
        }
    };
    if (layout) apply("--layout", *layout, applyLayoutValue);
    if (looksLike) apply("--looks-like", *looksLike, applyLooksLikeValue);
    return options;
}

void AppDelegate::shutdown() { controller_->stop(); }

void AppDelegate::noteControlInUse() { controlInUse_ = true; }

void AppDelegate::quit() {
    // Asked again while windows go back: at once.
    if (quitting_) {
        QCoreApplication::quit();
        return;
    }
    quitting_ = true;
    // The split ends here, not as the application goes, so that the windows it moved
    // are back before Vistrel ends.
    if (controller_->isRunning() || controller_->isBusy()) controller_->stop();
    controller_->whenWindowsPutBack([] { QCoreApplication::quit(); });
}

void AppDelegate::setTrayAvailability(std::function<bool()> available) {
    trayAvailable_ = std::move(available);
}

void AppDelegate::setExit(std::function<void(int)> exit) { exit_ = std::move(exit); }

void AppDelegate::setTrayGeometry(std::function<QRect()> geometry) { trayGeometry_ = std::move(geometry); }

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == settingsWindow_.get() && event->type() == QEvent::Close && standsInForTray_ &&
        !controlInUse_ && !quitting_) {
        log(platform_.app().console(), LogLevel::Info,
            "the settings window was closed and there is no tray icon: quitting");
        QMetaObject::invokeMethod(
            this, [this] { exit_(0); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

QString AppDelegate::trayToolTip() const {
    QString text;
    if (controller_->isRunning()) {
        text = QStringLiteral("Vistrel: split active, %1 panes").arg(controller_->panes().size());
    } else if (controller_->isBusy()) {
        text = QStringLiteral("Vistrel: starting the split\u2026");
    } else {
        text = QStringLiteral("Vistrel: off");
    }
    if (const std::optional<std::string>& error = controller_->lastError()) {
        text += QStringLiteral("\n\u26A0\uFE0E ") + QString::fromStdString(*error);
    }
    for (const std::string& notice : controller_->notices()) text += u'\n' + QString::fromStdString(notice);
    return text;
}

void AppDelegate::refreshTray() {
    if (!trayIcon_) return;
    trayIcon_->setIcon(controller_->isRunning() ? vistrelIcon() : idleIcon());
    trayIcon_->setToolTip(trayToolTip());
}

void AppDelegate::rebuildMenu() {
    if (!menu_) return;
    menu_->clear();

    if (const std::optional<std::string>& error = controller_->lastError()) {
        // Doubled ampersands: the message is shown as it is, never as mnemonic markers.
        const QString message = QString::fromStdString(*error).replace(u'&', QStringLiteral("&&"));
        QAction* warning = menu_->addAction(QStringLiteral("\u26A0\uFE0E ") + message);
        warning->setEnabled(false);
        menu_->addSeparator();
    }

    // The hot key is shown in the platform's words, and only while it works; a menu
    // shortcut of its own would do nothing, the menu being a popup.
    QString toggleTitle =
        controller_->isRunning() ? QStringLiteral("Stop Split") : QStringLiteral("Start Split");
    if (hotKeyWorks()) {
        toggleTitle += u'\t' + QString::fromStdString(platform_.texts().hotKeyLabel);
    }
    QAction* toggle = menu_->addAction(toggleTitle);
    connect(toggle, &QAction::triggered, this, &AppDelegate::toggleSplit);

    // A direct split hides no window: every pane is on the monitor.
    if (controller_->isRunning() && controller_->splitKind() != SplitKind::Direct &&
        controller_->canGatherWindows()) {
        QAction* gatherAction = menu_->addAction(QStringLiteral("Move Hidden Windows to Panes"));
        connect(gatherAction, &QAction::triggered, this, &AppDelegate::gather);
    }

    menu_->addSeparator();
    QAction* settings = menu_->addAction(QStringLiteral("Settings\u2026"));
    connect(settings, &QAction::triggered, this, &AppDelegate::openSettings);

    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Vistrel"));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &AppDelegate::quit);
}

void AppDelegate::lookAtTrayIconSoon() {
    lookAtTrayIcon();  // a stopped split shows everything again at once
    platform_.app().mainLoop().after(kTrayLookDelay, [delegate = QPointer<AppDelegate>(this)] {
        if (delegate) delegate->lookAtTrayIcon();
    });
}

void AppDelegate::lookAtTrayIcon() {
    const QRect icon = trayGeometry_();
    const QPointF centre = QRectF(icon).center();
    if (!icon.isValid() || !controller_->hides({centre.x(), centre.y()})) {
        platform_.app().notices().withdraw(kTrayNotice);
        return;
    }
    platform_.app().notices().post(
        kTrayNotice,
        "The tray icon is out of sight, on the monitor under the panes' picture: the tray "
        "host places it by the monitor's output, not by the panes. " +
            (hotKeyWorks() ? "The hot key " + platform_.texts().hotKeyLabel + ", " : std::string()) +
            "vistrel --settings and vistrel --toggle still reach Vistrel.");
}

bool AppDelegate::hotKeyWorks() const { return (hotKey_ && hotKey_->isRegistered()) || desktopShortcut_; }

DesktopShortcut AppDelegate::toggleShortcut() {
    return {"Vistrel: split on or off", kHotKeyChord, {"--toggle"}};
}

Status AppDelegate::addDesktopShortcut() {
    Status added = platform_.globalShortcuts().addDesktopShortcut(toggleShortcut());
    if (!added) return added;
    desktopShortcut_ = true;
    platform_.app().notices().withdraw(kHotKeyNotice);
    if (settingsView_) settingsView_->setHotKeyAvailable(true);
    return {};
}

void AppDelegate::toggleSplit() { controller_->toggle(); }

void AppDelegate::startSplit() { controller_->requestStart(); }

void AppDelegate::gather() { controller_->gatherWindows(); }

void AppDelegate::keepSettingsInSight() {
    if (!settingsWindow_ || !settingsWindow_->isVisible() || !controller_->isRunning() ||
        controller_->isBusy())
        return;
    if (onWayland()) {
        // Mutter moves a window whose pane moves or goes, at times past the desktop's edge.
        if (controller_->panes().size() != settingsPaneCount_) openSettings();
        return;
    }
    const QRect frame = settingsWindow_->frameGeometry();
    const QPoint centre = frame.center();
    if (QGuiApplication::screenAt(centre) && !controller_->hides({double(centre.x()), double(centre.y())}))
        return;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        settingsWindow_->move(placedOn(frame, primary->availableGeometry()).topLeft());
}

void AppDelegate::openSettings() {
    if (!settingsWindow_) {
        const bool launchAtLogin = platform_.app().autostart().isEnabled();
        auto window = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        window->setWindowTitle(QStringLiteral("Vistrel"));
        window->setWindowIcon(vistrelIcon());
        // Closing only hides the window; it is shown again, as it was, next time.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setAttribute(Qt::WA_QuitOnClose, false);
        auto* host = new QVBoxLayout(window.get());
        host->setContentsMargins(0, 0, 0, 0);
        // The window takes the size of its content and cannot be resized.
        host->setSizeConstraint(QLayout::SetFixedSize);
        settingsView_ = new SettingsView(*controller_, launchAtLogin, window.get());
        settingsView_->setHotKeyAvailable(hotKeyWorks());
        if (!hotKey_ && platform_.globalShortcuts().canAddDesktopShortcut(toggleShortcut()))
            settingsView_->offerDesktopShortcut([this] { return addDesktopShortcut(); });
        host->addWidget(settingsView_);
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            auto* shortcut = new QShortcut(keys, window.get());
            connect(shortcut, &QShortcut::activated, window.get(), &QWidget::close);
        }
        window->installEventFilter(this);
        settingsWindow_ = std::move(window);
    }

    QWidget& window = *settingsWindow_;
    settingsPaneCount_ = controller_->isRunning() ? controller_->panes().size() : 0;
    // A Wayland compositor raises no window on a client's word: one mapped anew comes to
    // the front, unless the desktop lets this application present its windows itself.
    const bool wayland = onWayland();
    const bool presentable = wayland && usable(platform_.windowMoves().permission().access());
    if (window.isVisible() && wayland && !presentable) window.hide();
    window.adjustSize();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect frame = window.frameGeometry();
    // A pane too narrow for the window gives way to the widest screen.
    if (screen && screen->availableGeometry().width() < frame.width()) {
        for (QScreen* other : QGuiApplication::screens()) {
            if (other->availableGeometry().width() > screen->availableGeometry().width()) screen = other;
        }
    }
    if (screen) window.move(placedOn(frame, screen->availableGeometry()).topLeft());
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
    if (presentable) presentSettings(kPresentTries);
}

void AppDelegate::presentSettings(int triesLeft) {
    if (!settingsWindow_ || !settingsWindow_->isVisible()) return;
    WindowMoves& moves = platform_.windowMoves();
    // This application's one ordinary window is the settings window; the desktop lists it
    // once it has mapped it.
    std::optional<std::uint64_t> handle;
    for (const DesktopWindow& w : moves.windows()) {
        if (w.own && w.ordinary) handle = w.handle;
    }
    if (!handle) {
        if (triesLeft > 1) {
            platform_.app().mainLoop().after(kPresentRetry,
                                             [delegate = QPointer<AppDelegate>(this), triesLeft] {
                                                 if (delegate) delegate->presentSettings(triesLeft - 1);
                                             });
        }
        return;
    }
    // During a split, on the pane where new windows open; otherwise on the monitor.
    DisplayServices& display = platform_.display();
    const auto& panes = controller_->panes();
    std::optional<Rect> within;
    if (controller_->isRunning() && !panes.empty()) {
        within = display.bounds(panes[targetPane(panes.size())]->displayId());
    } else if (const auto& physical = controller_->physical()) {
        within = display.bounds(physical->id);
    }
    if (within) moves.present(*handle, *within);
}

}  // namespace vistrel
