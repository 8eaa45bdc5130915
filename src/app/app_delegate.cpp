#include "app/app_delegate.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

#include "app/app_icon.h"
#include "app/launch.h"
#include "core/console.h"
#include "model/launch_options.h"
#include "settings/settings_view.h"
#include "snapshot/snapshot.h"

namespace vistrel {

namespace {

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

}  // namespace

AppDelegate::AppDelegate(Platform& platform, QObject* parent)
    : QObject(parent), platform_(platform), controller_(std::make_unique<PaneController>(platform)) {
    // Every quit request (the menu, the session, SIGINT/SIGTERM) ends here.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() {
    // The hot key goes first: its action refers to the controller.
    hotKey_.reset();
    settingsWindow_.reset();
}

void AppDelegate::applicationDidFinishLaunching(const CommandLine& line) {
    statusItem_ = std::make_unique<QSystemTrayIcon>();
    statusItem_->setIcon(vistrelIcon());
    statusItem_->setToolTip(QStringLiteral("Vistrel"));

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
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
    statusItem_->setContextMenu(menu_.get());
    // A click on the icon opens the menu too, as a menu-bar item does.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
            });
    statusItem_->show();

    hotKey_ = std::make_unique<HotKey>(platform_.hotKeys(), kKeyCodeP, kHotKeyModifiers,
                                       [delegate = QPointer<AppDelegate>(this)] {
                                           if (delegate) delegate->controller_->toggle();
                                       });

    Console& console = platform_.console();
    for (const std::string& ignored : line.ignored) reportToConsole(console, ignored);
    for (const std::string& refused : applyLayoutOptions(line.layout, line.looksLike)) {
        reportToConsole(console, refused);
    }

    if (line.snapshot) {
        Snapshot::runIfRequested(platform_, *line.snapshot, [](bool written) {
            // The snapshot is a run of its own: the process ends with its outcome.
            QCoreApplication::exit(written ? 0 : 1);
        });
    }

    const LaunchDecision decision = decideLaunch(line, controller_->layout());
    // The start runs after launching has finished, so a settings window opened below
    // shows before the split starts.
    if (decision.startSplit) startSplit();
    if (decision.openSettings) openSettings();
}

std::vector<std::string> AppDelegate::applyLayoutOptions(const std::optional<std::string>& layout,
                                                         const std::optional<std::string>& looksLike) {
    std::vector<std::string> refused;
    // Each value is checked against the layout as the one before left it; a refused one
    // changes nothing and so is never stored.
    const auto apply = [&](const char* option, const std::string& value, auto rule) {
        const OptionResult result = rule(value, controller_->layout(), controller_->physical());
        if (result.layout) {
            controller_->setLayout(*result.layout);
        } else {
            refused.push_back(std::string("ignored \"") + option + " " + value + "\": " + *result.refusal +
                              "; the stored layout is kept");
        }
    };
    if (layout) apply("--layout", *layout, applyLayoutValue);
    if (looksLike) apply("--looks-like", *looksLike, applyLooksLikeValue);
    return refused;
}

void AppDelegate::applicationWillTerminate() { controller_->stop(); }

void AppDelegate::menuNeedsUpdate() {
    if (!menu_) return;
    menu_->clear();

    if (const std::optional<std::string>& error = controller_->lastError()) {
        // Doubled ampersands: the message is shown as it is, never as mnemonic markers.
        const QString message = QString::fromStdString(*error).replace(u'&', QStringLiteral("&&"));
        QAction* warning = menu_->addAction(QStringLiteral("\u26A0\uFE0E ") + message);
        warning->setEnabled(false);
        menu_->addSeparator();
    }

    QAction* toggle = menu_->addAction(controller_->isRunning() ? QStringLiteral("Stop Split")
                                                                : QStringLiteral("Start Split"));
    toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_P));
    connect(toggle, &QAction::triggered, this, &AppDelegate::toggleSplit);

    if (controller_->isRunning()) {
        QAction* gatherAction = menu_->addAction(QStringLiteral("Move Hidden Windows to Panes"));
        connect(gatherAction, &QAction::triggered, this, &AppDelegate::gather);
    }

    menu_->addSeparator();
    QAction* settings = menu_->addAction(QStringLiteral("Settings\u2026"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &AppDelegate::openSettings);

    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Vistrel"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, QCoreApplication::instance(), &QCoreApplication::quit);
}

void AppDelegate::toggleSplit() { controller_->toggle(); }

void AppDelegate::startSplit() {
    QMetaObject::invokeMethod(
        controller_.get(), [controller = controller_.get()] { controller->start(); }, Qt::QueuedConnection);
}

void AppDelegate::gather() {
    AccessibilityServices& accessibility = platform_.accessibility();
    if (!accessibility.isProcessTrusted()) accessibility.promptForTrust();
    controller_->gatherWindows();
}

void AppDelegate::openSettings() {
    if (!settingsWindow_) {
        const bool launchAtLogin = platform_.loginItem().isEnabled();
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
        host->addWidget(settingsView_);
        settingsWindow_ = std::move(window);
    }

    QWidget& window = *settingsWindow_;
    window.adjustSize();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace vistrel
