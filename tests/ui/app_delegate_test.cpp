/*
 * Drives the whole application delegate on a simulated desktop and checks what a user would meet:
 * menu, settings window, tray icon, hot key, console lines and exit status. A test scripts the
 * simulated platform first, then launches with a command line, then runs the simulated main loop,
 * since a split's start is queued and not done on the spot. Exit requests are recorded by the
 * fixture in place of ending the process; the quit tests run Qt's own event loop as well. The hot
 * key and the window placement are also tested without the delegate.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>

#include "app/control_service.h"
#include "app/termination_signals.h"
#include "artifacts.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"
#include "settings/settings_view.h"
#include "settings/settings_widgets.h"

namespace vistrel {
namespace {

// One entry of the menu: its title ("-" for a separator), enabled state and the keys it
// names beside the title. No item carries a shortcut of its own: a popup menu's would
// never fire.
struct Item {
    QString title;
    bool enabled = true;
    QString keys;
    friend bool operator==(const Item&, const Item&) = default;
};

void PrintTo(const Item& item, std::ostream* out) {
    *out << '"' << item.title.toStdString() << '"' << (item.enabled ? "" : " (disabled)") << ' '
         << item.keys.toStdString();
}

// The hot key in the simulated platform's words.
const QString kToggleKeys = QStringLiteral("Ctrl+Alt+Super+P");
// These entries name no keys beside their title. openMenu() gives an empty string for an item
// without a tab in its text, which compares equal to these.
const QString kSettingsKeys;
const QString kQuitKeys;
const Item kSeparator{"-", true, {}};

// The application on the simulated desktop with the common 5120 x 1440 monitor.
class AppDelegateTest : public ::testing::Test {
protected:
    // Whatever a test scripts on `sim` or seeds as layout has to be there before this call,
    // because launching reads it. The tray answer and the exit handler are replaced before the
    // delegate launches, so that launching already sees them. With `trayHost` false the delegate
    // behaves as on a desktop without a system tray.
    void launch(std::vector<std::string> arguments = {"vistrel"}, bool trayHost = true) {
        delegate = std::make_unique<AppDelegate>(*sim);
        delegate->setTrayAvailability([trayHost] { return trayHost; });
        delegate->setExit([this](int status) { exitStatus = status; });
        delegate->launch(parseCommandLine(arguments));
    }

    // Stores the layout as JSON text, as an earlier run would have left it. Call it before
    // launch(), which loads it.
    void seedLayout(const std::string& json) { sim->preferences().seed(Layout::kPreferencesKey, json); }

    // Opens the menu as the tray does, and reads it back.
    std::vector<Item> openMenu() {
        // The entries are rebuilt at each opening, so they are read after the popup and reflect
        // the state of this moment.
        QMenu* menu = delegate->menu();
        menu->popup(QPoint(200, 200));
        std::vector<Item> items;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                items.push_back(kSeparator);
            } else {
                EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
                // Title and keys share one text, parted by a tab: "Start Split\tCtrl+Alt+Super+P"
                // gives the title "Start Split" and the keys after it. Without a tab there is one
                // part and the keys stay empty.
                const QStringList parts = action->text().split(u'\t');
                items.push_back(
                    {parts.front(), action->isEnabled(), parts.size() > 1 ? parts[1] : QString()});
            }
        }
        menu->hide();
        return items;
    }

    // Opens the menu first, so that the entry found belongs to the present state. Fetch the action
    // again after a change of state, since the next opening rebuilds the menu. A missing title
    // fails the test here and gives nullptr, which callers assert on before they trigger it.
    QAction* menuAction(const QString& title) {
        openMenu();
        for (QAction* action : delegate->menu()->actions()) {
            if (action->text().split(u'\t').front() == title) return action;
        }
        ADD_FAILURE() << "no menu item " << title.toStdString();
        return nullptr;
    }

    void settle() { sim->mainLoop().settle(); }

    // Declared before `delegate` and so destroyed after it: the delegate is built on a reference
    // to this platform. A test that replaces the platform has to reset the delegate first for the
    // same reason.
    std::unique_ptr<SimPlatform> sim = makeSimPlatform();
    std::unique_ptr<AppDelegate> delegate;
    // Empty until the delegate asks to exit, which lets a test tell "did not ask" from an exit
    // with status 0.
    std::optional<int> exitStatus;
};

TEST_F(AppDelegateTest, MenuWhenStoppedWithoutError) {
    launch();
    EXPECT_EQ(openMenu(), (std::vector<Item>{{"Start Split", true, kToggleKeys},
                                             kSeparator,
                                             {"Settings\u2026", true, kSettingsKeys},
                                             kSeparator,
                                             {"Quit Vistrel", true, kQuitKeys}}));
}

TEST_F(AppDelegateTest, MenuAfterAStartThatFoundNoMonitor) {
    // Taking the monitor away makes the start fail, and the failure is what puts the warning entry
    // at the top of the menu. The entry is disabled, as it is there to be read, and has a
    // separator of its own.
    sim->display().removeDisplay(sim->display().onlineDisplays().front());
    launch();
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    EXPECT_EQ(openMenu(), (std::vector<Item>{{"\u26A0\uFE0E No external monitor found.", false, {}},
                                             kSeparator,
                                             {"Start Split", true, kToggleKeys},
                                             kSeparator,
                                             {"Settings\u2026", true, kSettingsKeys},
                                             kSeparator,
                                             {"Quit Vistrel", true, kQuitKeys}}));
}

TEST_F(AppDelegateTest, ErrorItemShowsTheMessageAsItIs) {
    // The message contains an ampersand on purpose, since Qt menus read a single one as the mark
    // of a mnemonic and would not draw it.
    sim->capture().failStartCapture(Error{"Screen & audio capture refused"});
    launch();
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    const std::optional<std::string> error = delegate->controller().lastError();
    ASSERT_TRUE(error.has_value());
    // Guards the test itself: without an ampersand in the message the comparison below would pass
    // whether or not it is escaped.
    ASSERT_NE(error->find('&'), std::string::npos) << *error;
    openMenu();
    // The warning is the first entry. Its iconText is used because Qt derives that from the text
    // with the mnemonic markers resolved, so it matches what is drawn.
    const QAction* warning = delegate->menu()->actions().front();
    // The text the menu draws: an ampersand is not taken as a mnemonic marker.
    EXPECT_EQ(warning->iconText().toStdString(), "\u26A0\uFE0E " + *error);
}

// Five entries are three items and two separators; the failed start adds the warning and its
// separator, which makes seven. The menu object is the same both times, so the count shows that
// opening it refreshes the entries.
TEST_F(AppDelegateTest, MenuIsRebuiltAtEveryOpening) {
    launch();
    EXPECT_EQ(openMenu().size(), 5u);
    sim->display().removeDisplay(sim->display().onlineDisplays().front());
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    EXPECT_EQ(openMenu().size(), 7u);
}

// One command line and the state it must leave behind. `fractions` and `looksLikeHeight` are the
// values after the launch, which for a refused option are the seeded ones.
struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<double> fractions;
    std::int64_t looksLikeHeight;
    // How often the preferences are written: once for each option that is taken, so 2 when both
    // are, and 0 when everything was refused or nothing was given.
    int saves;
    // The console lines of the launch: what was ignored or refused, and why.
    std::vector<std::string> console = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const OptionCase& value, std::ostream* out) { *out << value.name; }

class LaunchOptionsTest : public AppDelegateTest, public ::testing::WithParamInterface<OptionCase> {};

// The simulated monitor is 5120 x 1440 pixels: looks-like heights from 720 to 2880.
TEST_P(LaunchOptionsTest, QualifyingOptionsAreSavedAndEveryOtherOneIsNamedWithItsReason) {
    // The seeded values differ from those the options set, so a kept value is told from a changed
    // one. The refresh rate and the start flag have no option among these cases and must come
    // through every one of them as they are.
    seedLayout(R"({"fractions":[0.4,0.6],"looksLikeHeight":960,"refreshRate":144,"startOnLaunch":false})");
    // The first argument is the program's own name, as in argv; the case's arguments follow it.
    std::vector<std::string> arguments{"vistrel"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    launch(arguments);
    const Layout& layout = delegate->controller().layout();
    EXPECT_EQ(layout.fractions, GetParam().fractions);
    EXPECT_EQ(layout.looksLikeHeight, GetParam().looksLikeHeight);
    EXPECT_EQ(layout.refreshRate, 144);
    EXPECT_FALSE(layout.startOnLaunch);
    // Counting the writes catches an option that is refused but saved all the same, which
    // comparing the values alone would miss.
    EXPECT_EQ(sim->preferences().saves(), GetParam().saves);
    // Loads the layout afresh from the store: what the controller uses and what the next launch
    // will find have to be the same.
    EXPECT_EQ(Layout::load(sim->preferences()), layout);
    EXPECT_EQ(sim->console().lines(), GetParam().console);
}

// Ends the lines about a value that was read and refused. Lines about a missing value, a repeated
// option or an unknown argument do without it.
const std::string kKept = "; the stored layout is kept";

// The seeded 0.4, 0.6 and 960 return wherever an option is refused. The limits 720 and 2880 are
// half and twice the monitor's 1440 pixels. For "2,2" the first pane takes 2 x 5120 = 10240
// pixels, which leaves 5120 - 10240 = -5120 for the second, the number in the message. A negative
// height is taken and stored as 0, down to the smallest 64-bit integer, while the 20-digit number
// does not fit into 64 bits and is refused. The names become part of the test names, so they hold
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchOptionsTest,
    ::testing::Values(
        OptionCase{"None", {}, {0.4, 0.6}, 960, 0},
        OptionCase{"Layout", {"--layout", "0.3,0.7"}, {0.3, 0.7}, 960, 1},
        OptionCase{"LayoutWithEquals", {"--layout=0.3,0.7"}, {0.3, 0.7}, 960, 1},
        OptionCase{"LayoutSkipsEmptyPieces", {"--layout", ",0.25,,0.75,"}, {0.25, 0.75}, 960, 1},
        OptionCase{"LayoutWithAWordIsRefused",
                   {"--layout", "0.2,abc,0.8"},
                   {0.4, 0.6},
                   960,
                   0,
                   {"Vistrel: ignored \"--layout 0.2,abc,0.8\": \"abc\" is not a number" + kKept}},
        OptionCase{
            "LayoutOfOneIsRefused",
            {"--layout", "0.5"},
            {0.4, 0.6},
            960,
            0,
            {"Vistrel: ignored \"--layout 0.5\": it needs two or three pane widths, such as 0.5,0.5 or "
             "0.25,0.5,0.25" +
             kKept}},
        OptionCase{"LayoutOfFourIsRefused",
                   {"--layout", "0.25,0.25,0.25,0.25"},
                   {0.4, 0.6},
                   960,
                   0,
                   {"Vistrel: ignored \"--layout 0.25,0.25,0.25,0.25\": it needs two or three pane widths, "
                    "such as 0.5,0.5 or 0.25,0.5,0.25" +
                    kKept}},
        OptionCase{
            "LayoutNotPositiveIsRefused",
            {"--layout", "-1,2"},
            {0.4, 0.6},
            960,
            0,
            {"Vistrel: ignored \"--layout -1,2\": pane widths must be above 0, and \"-1\" is not" + kKept}},
        OptionCase{
            "LayoutZeroIsRefused",
            {"--layout", "0,1"},
            {0.4, 0.6},
            960,
            0,
            {"Vistrel: ignored \"--layout 0,1\": pane widths must be above 0, and \"0\" is not" + kKept}},
        OptionCase{"LayoutNotFiniteIsRefused",
                   {"--layout", "0.5,inf"},
                   {0.4, 0.6},
                   960,
                   0,
                   {"Vistrel: ignored \"--layout 0.5,inf\": \"inf\" is not a finite number" + kKept}},
        OptionCase{"LayoutWiderThanTheMonitorIsRefused",
                   {"--layout", "2,2"},
                   {0.4, 0.6},
                   960,
                   0,
                   {"Vistrel: ignored \"--layout 2,2\": on this monitor: Pane 2 would be -5120 pixels wide" +
                    kKept}},
        OptionCase{"LayoutWithoutValue",
                   {"--layout"},
                   {0.4, 0.6},
                   960,
                   0,
                   {"Vistrel: ignored \"--layout\": it needs a value after it"}},
        OptionCase{
            "LayoutFirstWins",
            {"--layout", "0.5,0.5", "--layout", "0.2,0.3,0.5"},
            {0.5, 0.5},
            960,
            1,
            {"Vistrel: ignored the repeated \"--layout 0.2,0.3,0.5\": only the first --layout counts"}},
        OptionCase{"LooksLike", {"--looks-like", "+1080"}, {0.4, 0.6}, 1080, 1},
        OptionCase{"LooksLikeNegativeMeansTheMonitorsOwn", {"--looks-like", "-1"}, {0.4, 0.6}, 0, 1},
        OptionCase{"LooksLikeMostNegativeIsStoredAsZero",
                   {"--looks-like", "-9223372036854775808"},
                   {0.4, 0.6},
                   0,
                   1},
        OptionCase{
            "LooksLikeLowestAndHighest",
            {"--looks-like", "720", "--looks-like", "2880"},
            {0.4, 0.6},
            720,
            1,
            {"Vistrel: ignored the repeated \"--looks-like 2880\": only the first --looks-like counts"}},
        OptionCase{
            "LooksLikeTooSmallIsRefused",
            {"--looks-like", "8"},
            {0.4, 0.6},
            960,
            0,
            {"Vistrel: ignored \"--looks-like 8\": on this monitor, 1440 pixels high, it must lie between "
             "720 and 2880 points, or be 0 for the monitor's own height" +
             kKept}},
        OptionCase{
            "LooksLikeTooLargeIsRefused",
            {"--looks-like", "100000"},
            {0.4, 0.6},
            960,
            0,
            {"Vistrel: ignored \"--looks-like 100000\": on this monitor, 1440 pixels high, it must lie "
             "between 720 and 2880 points, or be 0 for the monitor's own height" +
             kKept}},
        OptionCase{"LooksLikeWordIsRefused",
                   {"--looks-like", "abc"},
                   {0.4, 0.6},
                   960,
                   0,
                   {"Vistrel: ignored \"--looks-like abc\": it needs a whole number of points, such as 1080" +
                    kKept}},
        OptionCase{
            "LooksLikeWithUnitIsRefused",
            {"--looks-like", "1080px"},
            {0.4, 0.6},
            960,
            0,
            {"Vistrel: ignored \"--looks-like 1080px\": it needs a whole number of points, such as 1080" +
             kKept}},
        OptionCase{"LooksLikeTooLongIsRefused",
                   {"--looks-like", "12345678901234567890"},
                   {0.4, 0.6},
                   960,
                   0,
                   {"Vistrel: ignored \"--looks-like 12345678901234567890\": it is far beyond any monitor's "
                    "height" +
                    kKept}},
        OptionCase{"Both", {"--looks-like", "720", "--layout", "0.25,0.5,0.25"}, {0.25, 0.5, 0.25}, 720, 2},
        OptionCase{
            "OneRefusedTheOtherStored",
            {"--layout", "0.5", "--looks-like", "1200"},
            {0.4, 0.6},
            1200,
            1,
            {"Vistrel: ignored \"--layout 0.5\": it needs two or three pane widths, such as 0.5,0.5 or "
             "0.25,0.5,0.25" +
             kKept}},
        OptionCase{"UnknownOptionAndStrayArgument",
                   {"--bogus", "stray", "--layout", "0.3,0.7"},
                   {0.3, 0.7},
                   960,
                   1,
                   {"Vistrel: ignored \"--bogus\": vistrel has no such option (see vistrel --help)",
                    "Vistrel: ignored \"stray\": vistrel takes options only (see vistrel --help)"}},
        OptionCase{"StartKeepsStartOnLaunch", {"--start", "--settings"}, {0.4, 0.6}, 960, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, NoOptionsWhileStoppedOpensTheSettingsWindowOnce) {
    launch();
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    // The count over the top-level widgets shows that launching made the window once, not a second
    // copy beside the one the delegate returns.
    EXPECT_EQ(QApplication::topLevelWidgets().count(delegate->settingsWindow()), 1);
    settle();
    EXPECT_FALSE(delegate->controller().isRunning());
    // Opening the window must not ask for the screen capture permission; a launch that starts no
    // split leaves the desktop's permission question alone.
    EXPECT_EQ(sim->screenCapturePermission().queries(), 0);
}

TEST_F(AppDelegateTest, SettingsWindowHost) {
    launch({"vistrel", "--settings"});
    QWidget* window = delegate->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Vistrel");
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Not resizable: its size is the content's.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->width(), SettingsView::kWidth);

    // Closing hides; the next opening shows the same window and view, centred again.
    SettingsView* view = delegate->settingsView();
    // Flips the switch before the window is closed. The view can show it on again below just
    // because it was kept, not made anew.
    view->loginToggle()->click();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // Puts the window near the corner, so that finding it centred afterwards is the work of
    // openSettings() and not a leftover of the first opening.
    window->move(3, 4);
    delegate->openSettings();
    EXPECT_EQ(delegate->settingsWindow(), window);
    EXPECT_EQ(delegate->settingsView(), view);
    EXPECT_TRUE(view->launchAtLogin());
    EXPECT_TRUE(window->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The distance is the horizontal and the vertical offset added up. Two allows one pixel each
    // way, as the centre of an even-sized rectangle has to be rounded.
    EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(AppDelegateTest, LoginSwitchStartsFromTheLoginItemWhenTheWindowIsMade) {
    // Set before the launch, because the switch takes its first position from the login item when
    // the window is made, and a plain launch makes the window.
    sim->autostart().setEnabled(true);
    launch();
    EXPECT_TRUE(delegate->settingsView()->loginToggle()->isChecked());
}

TEST_F(AppDelegateTest, SettingsMenuItemOpensTheWindow) {
    // With startOnLaunch set, launching opens no window, so the one that appears later can come
    // from nowhere but the menu item.
    seedLayout(R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":true})");
    launch();
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    QAction* settings = menuAction("Settings\u2026");
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
}

// While a split runs, the toggle entry changes its title but keeps its keys, and the entry for
// hidden windows follows it within the same group, with no separator between them.
TEST_F(AppDelegateTest, MenuWhileRunning) {
    launch();
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    EXPECT_EQ(openMenu(), (std::vector<Item>{{"Stop Split", true, kToggleKeys},
                                             {"Move Hidden Windows to Panes", true, {}},
                                             kSeparator,
                                             {"Settings\u2026", true, kSettingsKeys},
                                             kSeparator,
                                             {"Quit Vistrel", true, kQuitKeys}}));
}

TEST_F(AppDelegateTest, ToggleItemStartsAndStopsWithoutWaiting) {
    launch();
    QAction* start = menuAction("Start Split");
    ASSERT_NE(start, nullptr);
    start->trigger();
    // Triggering the item returns before anything has started; the start proceeds on the main
    // loop. That keeps the menu from blocking while the desktop is being changed.
    EXPECT_FALSE(delegate->controller().isRunning());
    sim->mainLoop().runFor(30);
    EXPECT_TRUE(delegate->controller().isRunning());
    // The entry is looked up anew by its new title, since the menu has been rebuilt for the
    // running split.
    QAction* stop = menuAction("Stop Split");
    ASSERT_NE(stop, nullptr);
    stop->trigger();
    sim->mainLoop().runFor(1);
    EXPECT_FALSE(delegate->controller().isRunning());
}

TEST_F(AppDelegateTest, GatherItemMovesAHiddenWindow) {
    launch();
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    // The pane row ends at y 1439, so a window placed at y 1440 stands on the physical monitor
    // behind the panes' picture, where the user cannot see it. This is the kind of window the menu
    // item fetches back.
    const auto window = sim->windowMoves().addWindow(Point{0, 1440});
    QAction* gather = menuAction("Move Hidden Windows to Panes");
    ASSERT_NE(gather, nullptr);
    gather->trigger();
    // One request for the one hidden window: it is neither skipped nor moved twice.
    EXPECT_EQ(window->moveRequests().size(), 1u);
}

TEST_F(AppDelegateTest, NoGatherItemWhereTheDesktopMovesNoWindows) {
    // Unavailable means that this desktop has no way to move windows at all, so the entry is left
    // out and not merely disabled. The rest of the running menu stays as it was.
    sim->windowMoves().permission().setAccess(Access::Unavailable);
    launch();
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    for (const Item& item : openMenu()) EXPECT_NE(item.title, "Move Hidden Windows to Panes");
    EXPECT_EQ(openMenu().front(), (Item{"Stop Split", true, kToggleKeys}));
}

// An open settings window that the split leaves where nothing shows it goes to the
// primary screen.
TEST_F(AppDelegateTest, ASplitBringsTheSettingsWindowIntoSight) {
    launch();
    QAction* settings = menuAction("Settings\u2026");
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    QWidget* window = delegate->settingsWindow();
    ASSERT_NE(window, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Places the window 2000 pixels past the lower right corner of the primary screen, outside of
    // it whatever its size is.
    window->move(screen.right() + 2000, screen.bottom() + 2000);
    // Makes sure the window is really out of sight before the split starts; if another screen
    // showed it, the test would prove nothing.
    ASSERT_EQ(QGuiApplication::screenAt(window->frameGeometry().center()), nullptr);
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    ASSERT_TRUE(delegate->controller().isRunning());
    EXPECT_TRUE(screen.contains(window->frameGeometry().center()));
}

TEST_F(AppDelegateTest, NoGatherItemInADirectSplit) {
    sim->display().setSplitKind(SplitKind::Direct);
    launch();
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    // Has to hold before the menu is read: a stopped split has no such entry either, so a start
    // that failed would let the loop below pass.
    ASSERT_TRUE(delegate->controller().isRunning());
    for (const Item& item : openMenu()) EXPECT_NE(item.title, "Move Hidden Windows to Panes");
}

TEST_F(AppDelegateTest, StartOnLaunchStartsAfterLaunchingWithoutTheWindow) {
    // The stored flag alone asks for the start here; the command line is empty. The split then
    // counts as the reason for the launch, and the settings window stays away, both before and
    // after the start.
    seedLayout(R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":true})");
    launch();
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    EXPECT_FALSE(delegate->controller().isBusy());  // queued, not begun
    sim->mainLoop().runFor(30);
    EXPECT_TRUE(delegate->controller().isRunning());
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
}

TEST_F(AppDelegateTest, StartWithSettingsShowsTheWindowBeforeTheSplitStarts) {
    launch({"vistrel", "--start", "--settings"});
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    // The window is visible while the start is still queued, so the user sees it before the
    // desktop changes.
    EXPECT_FALSE(delegate->controller().isBusy());
    EXPECT_FALSE(delegate->controller().isRunning());
    sim->mainLoop().runFor(30);
    EXPECT_TRUE(delegate->controller().isRunning());
    // The option --start holds for this run and must not turn into the stored setting, which would
    // start a split at every launch.
    EXPECT_FALSE(delegate->controller().layout().startOnLaunch);
}

// Spelled out and not taken from AppDelegate::kHotKeyChord, so that the test below fails when the
// delegate's keys change unnoticed.
constexpr KeyChord kCtrlAltSuperP{U'P', KeyModifier::control | KeyModifier::alt | KeyModifier::super};

TEST_F(AppDelegateTest, HotKeyIsCtrlAltSuperPAndTogglesTheSplit) {
    launch();
    const std::vector<SimShortcutGrab> grabs = sim->globalShortcuts().grabs();
    // Exactly one grab: launching takes this chord and no other, and takes it once.
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0].chord, kCtrlAltSuperP);

    // press() answers whether an active grab took the keys. The action itself runs later, from the
    // main loop, so each press is followed by a run of it.
    ASSERT_TRUE(sim->globalShortcuts().press(kCtrlAltSuperP));
    sim->mainLoop().runFor(30);
    EXPECT_TRUE(delegate->controller().isRunning());
    ASSERT_TRUE(sim->globalShortcuts().press(kCtrlAltSuperP));
    sim->mainLoop().runFor(1);
    EXPECT_FALSE(delegate->controller().isRunning());
}

// The physical monitor lies below the pane row (from y 1440) while a composited split
// runs, and the panes' picture covers it.
TEST_F(AppDelegateTest, ATrayIconUnderTheSplitsPictureIsNamedWithWhatStillWorks) {
    // `icon` is the rectangle the tray host reports for the icon, and `named` says whether a
    // notice about it is expected.
    struct Case {
        const char* what;
        SplitKind kind;
        QRect icon;
        bool named;
    };
    // The hidden icon at y 2850 lies 2850 - 1440 = 1410 pixels down the physical monitor, the same
    // spot as the icon at y 1410 in the direct split. So those two cases differ by the kind of
    // split alone. An empty rectangle stands for a host that gives no position, and no notice is
    // made from a guess.
    const Case cases[] = {
        {"on the physical monitor of a composited split", SplitKind::Composited, {5000, 2850, 24, 24}, true},
        {"on a pane", SplitKind::Composited, {100, 10, 24, 24}, false},
        {"on the monitor of a direct split", SplitKind::Direct, {5000, 1410, 24, 24}, false},
        {"where the tray host does not say", SplitKind::Composited, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round gets a fresh platform, free of the notices and displays of the one before.
        // The delegate of the last round is gone by now, so nothing refers to the platform
        // replaced here.
        sim = makeSimPlatform();
        sim->display().setSplitKind(c.kind);
        launch();
        delegate->setTrayGeometry([icon = c.icon] { return icon; });
        runToCompletion(sim->mainLoop(), delegate->controller().start());
        // The icon's place is looked at with a delay after the split starts, so the loop has to
        // run past it; an earlier check would find no notice in any case.
        sim->mainLoop().runFor(AppDelegate::kTrayLookDelay + 1);
        // Stays empty when no notice speaks of the tray icon, which is what the unnamed cases
        // expect.
        std::string shown;
        for (const std::string& text : sim->notices().current()) {
            if (text.find("tray icon") != std::string::npos) shown = text;
        }
        if (c.named) {
            EXPECT_NE(shown.find("out of sight"), std::string::npos) << shown;
            EXPECT_NE(shown.find("The hot key Ctrl+Alt+Super+P, vistrel --settings and vistrel --toggle"),
                      std::string::npos)
                << shown;
            // An apply that makes the split direct shows the monitor itself again.
            sim->display().setSplitKind(SplitKind::Direct);
            // Applying while the split runs must look at the icon again and withdraw the notice,
            // without a stop in between.
            runToCompletion(sim->mainLoop(), delegate->controller().apply());
            sim->mainLoop().runFor(AppDelegate::kTrayLookDelay + 1);
            for (const std::string& text : sim->notices().current())
                EXPECT_EQ(text.find("tray icon"), std::string::npos) << text;
        } else {
            EXPECT_EQ(shown, "");
        }
        // Gone with the split.
        delegate->controller().stop();
        // Lets the stop and what follows from it run to the end before the notices are read.
        settle();
        for (const std::string& text : sim->notices().current())
            EXPECT_EQ(text.find("tray icon"), std::string::npos) << text;
        // The delegate goes before the next round replaces `sim`, to which it holds a reference.
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, QuitStopsTheSplitOnTheWayOut) {
    launch();
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    // There has to be something to clean up, or the empty list at the end would be no proof that
    // quitting removed the virtual displays.
    ASSERT_FALSE(sim->display().liveVirtualDisplays().empty());
    QAction* quit = menuAction("Quit Vistrel");
    ASSERT_NE(quit, nullptr);
    // Queued so that it fires once exec() is running: Qt ignores a request to quit that comes
    // before its event loop has started.
    QTimer::singleShot(0, quit, &QAction::trigger);
    // Ends a run that would hang: if quitting does not leave the loop within five seconds, exec()
    // returns 2 and the comparison with 0 fails.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(delegate->controller().isRunning());
    EXPECT_TRUE(sim->display().liveVirtualDisplays().empty());
}

TEST_F(AppDelegateTest, TerminationSignalStopsTheSplitLikeQuit) {
    // Made before any signal is raised. With SIGTERM left at its default action, the raise below
    // would end the whole test process.
    TerminationSignals handlers;
    launch();
    handlers.setQuit([this] { delegate->quit(); });
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    // Raises the signal from within the running event loop, as it would reach an application in
    // use. From there it takes the same way out as the menu's Quit, so the same results are
    // expected.
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(delegate->controller().isRunning());
    EXPECT_TRUE(sim->display().liveVirtualDisplays().empty());
}

// The hot key alone, with an action that counts.
class HotKeyTest : public ::testing::Test {
protected:
    SimPlatform sim;
    int runs = 0;
};

TEST_F(HotKeyTest, EachPressRunsTheActionOnceOnTheMainThread) {
    HotKey hotKey(sim.globalShortcuts(), kCtrlAltSuperP, [this] { ++runs; });
    ASSERT_TRUE(sim.globalShortcuts().press(kCtrlAltSuperP));
    EXPECT_EQ(runs, 0);  // delivered through the main loop
    sim.mainLoop().settle();
    EXPECT_EQ(runs, 1);
    // Two presses before the loop runs again must both count and not be merged into one: 1 + 2 =
    // 3.
    sim.globalShortcuts().press(kCtrlAltSuperP);
    sim.globalShortcuts().press(kCtrlAltSuperP);
    sim.mainLoop().settle();
    EXPECT_EQ(runs, 3);
    // The same letter with fewer modifiers is another chord; no grab takes it.
    EXPECT_FALSE(sim.globalShortcuts().press({U'P', KeyModifier::super}));
}

TEST_F(HotKeyTest, NoPressArrivesAfterDestruction) {
    {
        HotKey hotKey(sim.globalShortcuts(), kCtrlAltSuperP, [this] { ++runs; });
        EXPECT_EQ(sim.globalShortcuts().activeGrabs(), 1u);
    }
    EXPECT_EQ(sim.globalShortcuts().activeGrabs(), 0u);
    // The simulated platform keeps a released grab in its list and marks it inactive, so this
    // reads the grab made above and not a new one.
    EXPECT_FALSE(sim.globalShortcuts().grabs().front().active);
    EXPECT_FALSE(sim.globalShortcuts().press(kCtrlAltSuperP));
    sim.mainLoop().settle();
    EXPECT_EQ(runs, 0);
}

// The press is accepted and waits in the main loop when the hot key is destroyed. Its delivery
// then has to be dropped, since the action would otherwise run for an owner that no longer exists.
TEST_F(HotKeyTest, DestroyedWithAPressInFlight) {
    auto hotKey = std::make_unique<HotKey>(sim.globalShortcuts(), kCtrlAltSuperP, [this] { ++runs; });
    ASSERT_TRUE(sim.globalShortcuts().press(kCtrlAltSuperP));
    hotKey.reset();
    sim.mainLoop().settle();
    EXPECT_EQ(runs, 0);
}

TEST_F(HotKeyTest, ChordTakenElsewhereIsSilent) {
    // The other program has to hold the chord before the hot key asks for it. The failed grab
    // shows in isRegistered() and throws nothing, so a launch can go on without the hot key.
    sim.globalShortcuts().takeByOtherClient(kCtrlAltSuperP);
    {
        HotKey hotKey(sim.globalShortcuts(), kCtrlAltSuperP, [this] { ++runs; });
        EXPECT_FALSE(hotKey.isRegistered());
        EXPECT_FALSE(sim.globalShortcuts().press(kCtrlAltSuperP));
        sim.mainLoop().settle();
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(AppDelegateTest, SettingsWindowAndMenuArtifacts) {
    launch({"vistrel", "--settings"});
    sim->mainLoop().settle();
    QWidget* window = delegate->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(test::saveArtifact(*window, QStringLiteral("settings_idle.png")));
    openMenu();
    // openMenu() hides the menu when it has read it, so it is opened once more to be on show for
    // the picture.
    delegate->menu()->popup(QPoint(200, 200));
    EXPECT_TRUE(test::saveArtifact(*delegate->menu(), QStringLiteral("tray_menu_idle.png")));
    delegate->menu()->hide();

    runToCompletion(sim->mainLoop(), delegate->controller().start());
    ASSERT_TRUE(delegate->controller().isRunning());
    // The window is the one opened before the split started; the picture shows it after it has
    // followed the change of state.
    EXPECT_TRUE(test::saveArtifact(*window, QStringLiteral("settings_running.png")));
    delegate->menu()->popup(QPoint(200, 200));
    EXPECT_TRUE(test::saveArtifact(*delegate->menu(), QStringLiteral("tray_menu_running.png")));
    delegate->menu()->hide();
}

TEST_F(AppDelegateTest, ErrorStateArtifacts) {
    // Without a monitor the start below fails, which gives both the settings window and the menu
    // their error state for the pictures.
    sim->display().removeDisplay(sim->display().onlineDisplays().front());
    launch({"vistrel", "--settings"});
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    EXPECT_TRUE(test::saveArtifact(*delegate->settingsWindow(), QStringLiteral("settings_no_monitor.png")));
    delegate->menu()->popup(QPoint(200, 200));
    EXPECT_TRUE(test::saveArtifact(*delegate->menu(), QStringLiteral("tray_menu_error.png")));
    delegate->menu()->hide();
}

// A command line together with the stored start flag, and which of the two visible results, the
// window and the split, must follow.
struct SequenceCase {
    const char* name;
    std::vector<std::string> arguments;
    bool startOnLaunch;
    bool windowOpened;
    bool splitStarted;
};

void PrintTo(const SequenceCase& value, std::ostream* out) { *out << value.name; }

class LaunchSequenceTest : public AppDelegateTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(LaunchSequenceTest, OpensTheWindowAndStartsTheSplitAsAsked) {
    // The seeded layouts differ in the start flag alone, so any difference between the cases comes
    // from it or from the arguments.
    seedLayout(
        std::string(R"({"fractions":[0.5,0.5],"looksLikeHeight":0,"refreshRate":60,"startOnLaunch":)") +
        (GetParam().startOnLaunch ? "true" : "false") + "}");
    launch(GetParam().arguments);
    // The window is open when launching returns; the start has not begun yet.
    EXPECT_EQ(delegate->settingsWindow() != nullptr && delegate->settingsWindow()->isVisible(),
              GetParam().windowOpened);
    EXPECT_FALSE(delegate->controller().isBusy());
    EXPECT_FALSE(delegate->controller().isRunning());
    sim->mainLoop().runFor(30);
    EXPECT_EQ(delegate->controller().isRunning(), GetParam().splitStarted);
    // Neither --start nor --settings may write to the stored flag; it reads as seeded after the
    // split has had its time to start.
    EXPECT_EQ(delegate->controller().layout().startOnLaunch, GetParam().startOnLaunch);
}

// Two rules cover the table. The split starts when --start is given or the stored flag is set. The
// window opens when --settings is given or when nothing is going to start, so that a launch is not
// left without visible effect. The last case shows that "-start" with one dash and a bare
// "settings" do not count as the options, so it ends like a launch without arguments.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LaunchSequenceTest,
    ::testing::Values(
        SequenceCase{"NothingWhileStopped", {"vistrel"}, false, true, false},
        SequenceCase{"NothingWithStartOnLaunch", {"vistrel"}, true, false, true},
        SequenceCase{"Start", {"vistrel", "--start"}, false, false, true},
        SequenceCase{"StartAndSettings", {"vistrel", "--start", "--settings"}, false, true, true},
        SequenceCase{"SettingsWithStartOnLaunch", {"vistrel", "--settings"}, true, true, true},
        SequenceCase{"SettingsAlone", {"vistrel", "--settings"}, false, true, false},
        SequenceCase{"StartWithEquals", {"vistrel", "--layout=0.5,0.5", "--start"}, false, false, true},
        SequenceCase{
            "OtherArgumentsIgnored", {"vistrel", "-start", "settings", "--verbose"}, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, SnapshotOptionRunsSixSecondsAfterLaunch) {
    launch({"vistrel", "--snapshot", "/nonexistent-vistrel-dir"});
    sim->mainLoop().runFor(5);
    // After 5 of the 6 seconds nothing has been reported yet; the 2 that follow carry the run past
    // the moment of the snapshot.
    EXPECT_TRUE(sim->console().lines().empty());
    sim->mainLoop().runFor(2);
    // The simulated desktop lists no windows of its own: both entries are missing.
    EXPECT_EQ(sim->console().lines(),
              (std::vector<std::string>{"Vistrel snapshot failed: no settings window",
                                        "Vistrel snapshot: no window of the display settings tool"}));
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    // A snapshot is a run of its own: it ends with its outcome.
    EXPECT_EQ(exitStatus, 1);
}

TEST_F(AppDelegateTest, AnEmptySnapshotDirectoryEndsTheRunAtOnce) {
    launch({"vistrel", "--snapshot", ""});
    // No time has to pass here: an empty directory is refused straight away, without the wait that
    // a real snapshot has.
    settle();
    EXPECT_EQ(exitStatus, 1);
    EXPECT_EQ(
        sim->console().lines(),
        std::vector<std::string>{"Vistrel snapshot failed: --snapshot needs the directory to write into"});
}

// What a launch without a system tray does: whether the settings window opens by itself and
// whether closing it ends the program. `console` and `details` tell the same news, briefly for the
// terminal and at length for the window.
struct NoTrayCase {
    const char* name;
    std::vector<std::string> arguments;
    bool windowOpens;
    bool closingQuits;
    std::string console;  // one short line
    std::string details;  // what the settings window shows
};

void PrintTo(const NoTrayCase& value, std::ostream* out) { *out << value.name; }

class NoTrayTest : public AppDelegateTest, public ::testing::WithParamInterface<NoTrayCase> {};

TEST_P(NoTrayTest, TheSettingsWindowStandsInForTheTrayIcon) {
    launch(GetParam().arguments, false);
    EXPECT_EQ(sim->console().lines(), std::vector<std::string>{GetParam().console});
    QWidget* window = delegate->settingsWindow();
    EXPECT_EQ(window != nullptr && window->isVisible(), GetParam().windowOpens);
    // Opens the window in each case, also in the one whose launch left it closed, so that its text
    // can be read and its closing tried.
    delegate->openSettings();
    settle();
    EXPECT_EQ(delegate->settingsView()->noticesLabel()->text().toStdString(), GetParam().details);
    delegate->settingsWindow()->close();
    settle();
    // When the window stands in for the icon, closing it has to quit, as the user would have
    // nothing left to reach the program by. A run driven by --toggle goes on, because commands
    // from outside still reach it.
    EXPECT_EQ(exitStatus.has_value(), GetParam().closingQuits);
    // An exit that was asked for must carry status 0; where none was, the fallback lets the line
    // pass.
    EXPECT_EQ(exitStatus.value_or(0), 0);
}

// Followed by what the desktop says shows the icon.
const std::string kTrayHost =
    " The desktop shows tray icons while a tray host runs; vistrel --settings opens the settings window at "
    "any time.";
const std::string kStandsIn =
    "Vistrel: no system tray: the settings window stands in for the tray icon, and closing it quits Vistrel";
// Built from kTrayHost, so it has to stay below it: such constants are initialised in the order in
// which one source file defines them.
const std::string kStandsInDetails =
    "No system tray is running, so this window stands in for the tray icon: closing it quits Vistrel "
    "(vistrel --toggle keeps it running without a window)." +
    kTrayHost;

// Compare --start with the launch sequence above: with a tray it opens no window, here it does,
// because without an icon the running split would offer nothing to click on. With --toggle the
// window stays closed even so.
INSTANTIATE_TEST_SUITE_P(
    Launches, NoTrayTest,
    ::testing::Values(
        NoTrayCase{"Plain", {"vistrel"}, true, true, kStandsIn, kStandsInDetails},
        NoTrayCase{"StartOpensTheWindowToo", {"vistrel", "--start"}, true, true, kStandsIn, kStandsInDetails},
        NoTrayCase{
            "ToggleIsDrivenFromOutside",
            {"vistrel", "--toggle"},
            false,
            false,
            "Vistrel: no system tray: Vistrel runs without an icon; vistrel --settings shows its window",
            "No system tray is running: Vistrel runs without an icon, driven by vistrel --toggle, "
            "--settings and --quit." +
                kTrayHost}),
    [](const auto& info) { return std::string(info.param.name); });

// Qt closes the windows on the way out of any quit: the window standing in for the tray
// closing then is not the user closing it, and is not reported as such.
class QuitWithoutTrayTest
    : public AppDelegateTest,
      public ::testing::WithParamInterface<std::pair<const char*, void (*)(AppDelegate&)>> {};

TEST_P(QuitWithoutTrayTest, QuitsWithoutSayingTheWindowWasClosed) {
    launch({"vistrel"}, false);
    ASSERT_TRUE(delegate->settingsWindow() && delegate->settingsWindow()->isVisible());
    // The launch has already reported the missing tray. Its lines are counted here, so that those
    // added during the quit can be looked at alone.
    const std::size_t before = sim->console().lines().size();
    // Replaces the recorder that launch() installed, so that an exit the delegate asks for really
    // leaves the event loop started below.
    delegate->setExit([](int status) { QCoreApplication::exit(status); });
    // Runs the case's way of quitting from inside the event loop; the timer after it turns a hang
    // into exit status 2.
    QTimer::singleShot(0, [this] { GetParam().second(*delegate); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    const std::vector<std::string> lines = sim->console().lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              std::vector<std::string>{});
}

// Two ways to the same end: the delegate's own quit and the Quit call of the control service.
// Neither may add a console line on its way out.
INSTANTIATE_TEST_SUITE_P(
    Ways, QuitWithoutTrayTest,
    ::testing::Values(std::pair<const char*, void (*)(AppDelegate&)>{"Quit",
                                                                     [](AppDelegate& d) { d.quit(); }},
                      std::pair<const char*, void (*)(AppDelegate&)>{
                          "Control", [](AppDelegate& d) { (new ControlService(d, &d))->Quit(); }}),
    [](const auto& info) { return std::string(info.param.first); });

TEST_F(AppDelegateTest, WithATrayClosingTheWindowOnlyHidesIt) {
    launch();
    // The counterpart of the launches without a tray: the icon is still there to reach the program
    // by, so closing the window asks for no exit.
    delegate->settingsWindow()->close();
    settle();
    EXPECT_FALSE(exitStatus);
    EXPECT_FALSE(delegate->settingsWindow()->isVisible());
}

TEST_F(AppDelegateTest, ControlFromOutsideKeepsAWindowlessRunAlive) {
    launch({"vistrel"}, false);
    // Tells the delegate that something outside drives it. The same launch without this call quits
    // when the window is closed, as the plain case above expects.
    delegate->noteControlInUse();
    delegate->settingsWindow()->close();
    settle();
    EXPECT_FALSE(exitStatus);
}

TEST_F(AppDelegateTest, EscapeAndCtrlWCloseTheSettingsWindow) {
    launch();
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // Opened again in every round, as the keys of the round before have closed it.
        delegate->openSettings();
        QWidget* window = delegate->settingsWindow();
        // A window's shortcuts fire while it is the active one, so it is made active explicitly
        // and not left to the window system of the test run.
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(window->isVisible());
        QTest::keySequence(window, keys);
        EXPECT_FALSE(window->isVisible()) << keys.toString().toStdString();
    }
}

TEST_F(AppDelegateTest, TheTrayShowsTheSplitsStateAndNotices) {
    launch();
    EXPECT_EQ(delegate->trayToolTip(), "Vistrel: off");
    // One pixel from the middle of the 32-pixel icon stands for the whole picture: it has to
    // differ between an idle and a running split, so that the state can be seen without the
    // tooltip.
    const qint64 idle = delegate->trayIcon()->icon().pixmap(32).toImage().pixel(16, 16);
    runToCompletion(sim->mainLoop(), delegate->controller().start());
    settle();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Vistrel: split active, 3 panes");
    EXPECT_NE(delegate->trayIcon()->icon().pixmap(32).toImage().pixel(16, 16), idle);
    // A notice posted while the split runs is appended to the tooltip as a line of its own and
    // shown in the settings window too; the state stays in the first line.
    sim->notices().post("test", "The recovery folder cannot be written.");
    settle();
    EXPECT_EQ(delegate->trayIcon()->toolTip(),
              "Vistrel: split active, 3 panes\nThe recovery folder cannot be written.");
    EXPECT_EQ(delegate->settingsView()->noticesLabel()->text(), "The recovery folder cannot be written.");
}

TEST_F(AppDelegateTest, AHotKeyThatCannotBeTakenIsReportedAndNotAdvertised) {
    // `script` puts the simulated shortcuts into the state that refuses the key; `notice` is the
    // sentence the user must then get.
    struct Case {
        const char* what;
        std::function<void(SimGlobalShortcuts&)> script;
        std::string notice;
    };
    const Case cases[] = {
        {"held by another program",
         [](SimGlobalShortcuts& keys) { keys.takeByOtherClient(AppDelegate::kHotKeyChord); },
         "The hot key Ctrl+Alt+Super+P is held by another program, so it does nothing here; the tray menu, "
         "the "
         "settings window and vistrel --toggle still work."},
        {"a desktop without global shortcuts", [](SimGlobalShortcuts& keys) { keys.setCanGrab(false); },
         "This desktop gives no program a global shortcut, so Ctrl+Alt+Super+P does nothing here. The tray "
         "menu, "
         "the settings window and vistrel --toggle still work."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The delegate goes first because it refers to the platform replaced on the next line; the
        // script then runs before the launch, which is when the key is asked for.
        delegate.reset();
        sim = makeSimPlatform();
        c.script(sim->globalShortcuts());
        launch();
        EXPECT_EQ(sim->console().lines(), std::vector<std::string>{"Vistrel: " + c.notice});
        // The toggle item stays usable but no longer names keys that would do nothing.
        EXPECT_EQ(openMenu().front(), (Item{"Start Split", true, {}}));
        settle();
        EXPECT_NE(delegate->trayToolTip().indexOf(QString::fromStdString(c.notice)), -1);
        // Here the note stands alone. Where the hot key works, a sentence about it follows, as the
        // next test checks.
        EXPECT_EQ(delegate->settingsView()->fullScreenNote()->text().toStdString(),
                  sim->texts().fullScreenNote);
    }
}

// Goes through what a desktop can allow: Vistrel takes the key itself, the desktop runs a command
// on the key, or neither. For each case it checks the launch message, the offer in the settings
// window, the result of a click, and that the menu, tooltip and note agree about whether the key
// works in the end.
TEST_F(AppDelegateTest, TheDesktopsOwnShortcutIsOfferedWhereNoProgramMayTakeTheKey) {
    const std::string added = sim->texts().desktopShortcutAdded;
    const std::string offer = sim->texts().desktopShortcutOffer;
    const std::string without =
        "This desktop gives no program a global shortcut, so Ctrl+Alt+Super+P does nothing here.";
    const std::string stillWork = " The tray menu, the settings window and vistrel --toggle still work.";
    const std::string offerSentence = " The settings window can add it as a shortcut of the desktop's own.";
    struct Case {
        const char* what;
        bool canGrab;
        bool canAdd;
        bool inPlace;                        // the desktop runs it already at launch
        std::optional<std::string> refusal;  // of the click
        std::vector<std::string> console;    // at launch
        bool offered;                        // the row shown at launch
        std::string afterClick;              // the row's text after a click; empty: no click
        bool worksAfter;                     // the menu names the keys at the end
    };
    // The launch message is put together from parts: the reason, then the offer where the desktop
    // can add a shortcut, then what still works. It is absent where the key works from the start,
    // whether by a grab or by a shortcut already in place. The refused case is the one that offers
    // a click and still ends without a working key.
    const Case cases[] = {
        {"added with one click",
         false,
         true,
         false,
         std::nullopt,
         {"Vistrel: " + without + offerSentence + stillWork},
         true,
         added,
         true},
        {"refused by the desktop",
         false,
         true,
         false,
         std::string("the key is the shortcut \"Terminal\" already"),
         {"Vistrel: " + without + offerSentence + stillWork},
         true,
         "The shortcut was not added: the key is the shortcut \"Terminal\" already",
         false},
        {"already in place", false, true, true, std::nullopt, {}, false, "", true},
        {"a desktop that runs no command on a key",
         false,
         false,
         false,
         std::nullopt,
         {"Vistrel: " + without + stillWork},
         false,
         "",
         false},
        {"a desktop that lets Vistrel take the key", true, true, false, std::nullopt, {}, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.reset();
        sim = makeSimPlatform();
        SimGlobalShortcuts& keys = sim->globalShortcuts();
        keys.setCanGrab(c.canGrab);
        keys.setDesktopShortcuts(c.canAdd, "no such shortcuts here");
        if (c.inPlace) {
            // Added before the launch and with the delegate's own shortcut, so that launching
            // finds it as if an earlier run had put it there, and neither reports nor offers
            // anything.
            ASSERT_TRUE(keys.addDesktopShortcut(AppDelegate::toggleShortcut()));
        }
        // Set after the step above, so that a refusal would hit the click and not the preparation.
        keys.refuseDesktopShortcuts(c.refusal);
        launch();
        EXPECT_EQ(sim->console().lines(), c.console);
        SettingsView& view = *delegate->settingsView();
        // Asks whether the row would be seen if the view were, so the answer does not depend on
        // the window being open.
        EXPECT_EQ(view.desktopShortcutRow()->isVisibleTo(&view), c.offered);
        if (c.offered) {
            EXPECT_EQ(view.desktopShortcutLabel()->text().toStdString(), offer);
            EXPECT_TRUE(view.desktopShortcutButton()->isVisibleTo(&view));
        }
        // What the user sees of the offer, before and after the click.
        const bool shown = c.offered && !c.refusal;
        // The refused case makes the same offer and is left out here, so that the picture is
        // written by one case and not overwritten by another.
        if (shown) {
            EXPECT_TRUE(test::saveArtifact(*delegate->settingsWindow(),
                                           QStringLiteral("settings_shortcut_offer.png")));
        }
        // The cases without an offer have no text for after the click; their button is not
        // touched.
        if (!c.afterClick.empty()) {
            view.desktopShortcutButton()->click();
            if (shown) {
                EXPECT_TRUE(test::saveArtifact(*delegate->settingsWindow(),
                                               QStringLiteral("settings_shortcut_added.png")));
            }
            EXPECT_TRUE(view.desktopShortcutRow()->isVisibleTo(&view));
            EXPECT_EQ(view.desktopShortcutLabel()->text().toStdString(), c.afterClick);
            // A refused one can be tried again.
            EXPECT_EQ(view.desktopShortcutButton()->isVisibleTo(&view), c.refusal.has_value());
            if (!c.refusal) {
                // Asserted before the entry is read, as there is no first element in an empty
                // list. One click must add one shortcut, with the same keys as the hot key and the
                // command line that toggles the split.
                ASSERT_EQ(keys.desktopShortcuts().size(), 1u);
                const DesktopShortcut shortcut = keys.desktopShortcuts().front();
                EXPECT_EQ(shortcut.chord, AppDelegate::kHotKeyChord);
                EXPECT_EQ(shortcut.arguments, std::vector<std::string>{"--toggle"});
            } else {
                // A refusal leaves nothing half done: no shortcut is listed, and the button above
                // stays for another try.
                EXPECT_TRUE(keys.desktopShortcuts().empty());
            }
        }
        settle();
        EXPECT_EQ(openMenu().front(), (Item{"Start Split", true, c.worksAfter ? kToggleKeys : QString()}));
        // The tooltip carries the complaint as long as the key does nothing. After a successful
        // click it has to be gone, after a refused one it remains, and where Vistrel takes the key
        // itself it was not there at all.
        EXPECT_EQ(delegate->trayToolTip().contains(QString::fromStdString(without)),
                  !c.canGrab && !c.worksAfter);
        const std::string note = sim->texts().fullScreenNote;
        // The sentence about the hot key joins the note just when the key works at the end, also
        // when the click made it work after the window had been built.
        EXPECT_EQ(view.fullScreenNote()->text().toStdString(),
                  c.worksAfter ? note + " " + sim->texts().hotKeyNote : note);
    }
}

// `frame` is the window's rectangle, `area` the screen's, `placed` where the window must go; its
// size stays the same.
struct PlacementCase {
    const char* name;
    QRect frame;
    QRect area;
    QRect placed;
};

TEST(SettingsWindowPlacement, CentredOnTheScreenAndKeptInsideIt) {
    // Each axis is centred by itself and then held at the screen's left or top edge. On the right
    // pane x is 1280 + (2560 - 640) / 2 = 2240 and y is (1440 - 600) / 2 = 420. For the window
    // that is too wide, x would be (320 - 640) / 2 = -160 and is held at 0, while y is (720 - 616)
    // / 2 = 52. For the one that is too tall, y would be 50 + (700 - 900) / 2 = -50 and is held at
    // 50, the top of that screen.
    const PlacementCase cases[] = {
        {"fits", QRect(0, 0, 640, 600), QRect(0, 0, 1280, 1440), QRect(320, 420, 640, 600)},
        {"pane to the right", QRect(0, 0, 640, 600), QRect(1280, 0, 2560, 1440), QRect(2240, 420, 640, 600)},
        {"wider than the pane keeps its left edge in view", QRect(0, 0, 640, 616), QRect(0, 0, 320, 720),
         QRect(0, 52, 640, 616)},
        {"taller than the screen keeps its top in view", QRect(0, 0, 640, 900), QRect(100, 50, 1000, 700),
         QRect(280, 50, 640, 900)},
    };
    for (const auto& c : cases) EXPECT_EQ(placedOn(c.frame, c.area), c.placed) << c.name;
}

}  // namespace
}  // namespace vistrel
