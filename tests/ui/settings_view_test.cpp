/*
 * Drives a real PaneController and a SettingsView through clicks, keys and emitted signals on a
 * simulated platform, then checks the effects on both sides: what the view shows, and what the
 * controller and the stored preferences hold. The fixture owns the platform, controller and view.
 * A test first arranges the simulated desktop where it needs something special, then calls make(),
 * and only then starts a split or operates the controls. Starting and applying from the view are
 * queued, so tests that click those buttons run the simulated main loop before they look for the
 * outcome. The parameterized suite reuses the fixture to check which refresh rates are offered and
 * which one is selected.
 */
#include "settings/settings_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QTest>
#include <memory>

#include "artifacts.h"
#include "controller/pane_controller.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_task.h"
#include "settings/settings_style.h"
#include "settings/settings_widgets.h"
#include "settings/split_editor.h"

namespace vistrel {
namespace {

// Keeps the picker's order, so a comparison with an expected list checks the order of the entries
// as well as their texts.
QStringList entries(QComboBox* picker) {
    QStringList labels;
    for (int k = 0; k < picker->count(); ++k) labels << picker->itemText(k);
    return labels;
}

QStringList names(const std::vector<QPushButton*>& buttons) {
    QStringList labels;
    for (QPushButton* button : buttons) labels << button->text();
    return labels;
}

// Shown or hidden as the view decides, whether or not the view's window is on screen.
bool shown(QWidget* widget) { return !widget->isHidden(); }

// A settings view over a real controller on the simulated desktop with the common
// 5120 x 1440 monitor.
class SettingsViewTest : public ::testing::Test {
protected:
    // The common monitor is there before make() runs. Its id is kept so that a test can unplug it,
    // or replace it with a monitor of its own.
    void SetUp() override { monitor = addCommonMonitor(*sim); }

    // Called by each test rather than by SetUp(), so that a test can first swap the monitor, set
    // the split kind or withdraw the permission to move windows.
    void make(bool launchAtLogin = false) {
        controller = std::make_unique<PaneController>(*sim);
        view = std::make_unique<SettingsView>(*controller, launchAtLogin);
    }

    // Runs the simulated main loop until the start has finished, so the caller can check the
    // result on the next line. A start that fails finishes too; the caller has to look at
    // isRunning() or lastError().
    void startSplit() { runToCompletion(sim->mainLoop(), controller->start()); }

    // Sends a real mouse click to the middle of a segment. The fixed size gives the segments a
    // usable area even in tests that never show the view. Indexes count from 0: segment 0 sets two
    // panes and segment 1 sets three.
    void clickSegment(int index) {
        SegmentedControl* picker = view->paneCountPicker();
        picker->resize(400, 30);
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(index).center());
    }

    // Looks the button up by its text, because the presets on offer change with the pane count.
    // ADD_FAILURE records the miss but does not end the test, so the caller must check for null
    // before using the result.
    QPushButton* preset(const QString& name) {
        for (QPushButton* button : view->presetButtons()) {
            if (button->text() == name) return button;
        }
        ADD_FAILURE() << "no preset " << name.toStdString();
        return nullptr;
    }

    // The order of these members matters: they are destroyed in reverse, so the view goes before
    // the controller it was built on, and the controller before the platform it runs on.
    std::unique_ptr<SimPlatform> sim = std::make_unique<SimPlatform>();
    DisplayId monitor = 0;
    std::unique_ptr<PaneController> controller;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, IdleShowsTheMonitorTheEditorAndStartSplit) {
    make();
    EXPECT_EQ(view->titleLabel()->text(), "Vistrel");
    EXPECT_TRUE(view->titleLabel()->font().bold());
    ASSERT_TRUE(shown(view->sizeLabel()));
    EXPECT_EQ(view->sizeLabel()->text(), "5120 \u00D7 1440 px");
    EXPECT_EQ(view->statusLabel()->text(), "Off");
    EXPECT_NE(view->statusDot()->color(), SettingsStyle::running());

    EXPECT_FALSE(shown(view->noMonitorLabel()));
    EXPECT_TRUE(shown(view->paneCountPicker()));
    // Index 1 is the three-pane segment, which is what a fresh layout selects.
    EXPECT_EQ(view->paneCountPicker()->currentIndex(), 1);
    ASSERT_NE(view->splitEditor(), nullptr);
    EXPECT_EQ(view->splitEditor()->height(), SettingsView::kEditorHeight);
    // On 32:9 "16:9 center" is "¼ ½ ¼" and is not offered twice.
    EXPECT_EQ(names(view->presetButtons()),
              QStringList({"Equal", "\u00BC \u00BD \u00BC", "\u00BD \u00BC \u00BC"}));
    EXPECT_EQ(view->settingsForm()->height(), SettingsView::kFormHeight);
    // The first entry is the monitor's own height of 1440. The last one is half of that, 720,
    // where each point covers 2 x 2 pixels.
    EXPECT_EQ(entries(view->textSizePicker()),
              QStringList({"Same as monitor now (1440 pt) \u2013 native", "1200 pt \u2013 scaled",
                           "1080 pt \u2013 scaled", "960 pt \u2013 scaled",
                           "720 pt \u2013 HiDPI 2\u00D7, largest text"}));
    EXPECT_EQ(view->textSizePicker()->currentIndex(), 0);
    EXPECT_EQ(entries(view->refreshRatePicker()), QStringList({"60 Hz", "144 Hz"}));
    EXPECT_EQ(view->refreshRatePicker()->currentIndex(), 0);
    EXPECT_FALSE(view->startOnLaunchToggle()->isChecked());
    EXPECT_FALSE(view->loginToggle()->isChecked());

    // The note joins two texts with a space. The second one, about the hot key, has to go when the
    // hot key is unavailable and come back when it is available again.
    EXPECT_EQ(view->fullScreenNote()->text().toStdString(),
              sim->texts().fullScreenNote + " " + sim->texts().hotKeyNote);
    view->setHotKeyAvailable(false);
    EXPECT_EQ(view->fullScreenNote()->text().toStdString(), sim->texts().fullScreenNote);
    view->setHotKeyAvailable(true);
    EXPECT_FALSE(shown(view->errorLabel()));

    EXPECT_TRUE(view->buttonRow()->isEnabled());
    // The row as a whole is enabled, yet the gather button in it is not, since no split is
    // running.
    EXPECT_FALSE(view->gatherButton()->isEnabled());
    EXPECT_FALSE(shown(view->busyIndicator()));
    EXPECT_FALSE(shown(view->applyButton()));
    EXPECT_FALSE(shown(view->stopButton()));
    ASSERT_TRUE(shown(view->startButton()));
    EXPECT_TRUE(view->startButton()->isEnabled());
    EXPECT_EQ(view->defaultButton(), view->startButton());
}

// The view is shown first so that its layout has placed the children before they are measured. In
// the last check, QRect::bottom() is the last row inside the picker, so the row below it is
// bottom() + 1, and the spacing of 18 counts from there.
TEST_F(SettingsViewTest, SizesOfTheContent) {
    make();
    view->show();
    EXPECT_EQ(view->width(), 640);
    const QMargins margins = view->layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(20, 20, 20, 20));
    EXPECT_EQ(view->layout()->spacing(), 18);
    // The window's 640 less a margin of 20 on either side.
    EXPECT_EQ(view->splitEditor()->width(), 600);
    EXPECT_EQ(view->splitEditor()->height(), 150);
    EXPECT_EQ(view->settingsForm()->height(), 190);
    // Sections 18 apart: the editor sits 18 below the pane-count picker.
    EXPECT_EQ(view->splitEditor()->mapTo(view.get(), QPoint(0, 0)).y(),
              view->paneCountPicker()->geometry().bottom() + 1 + 18);
}

TEST_F(SettingsViewTest, NoMonitorReplacesTheEditingAreaAndDisablesStart) {
    make();
    sim->display().removeDisplay(monitor);
    // Removing the display does not by itself reach the controller, so the test hands it the
    // result of a new detection. The view has to follow that change without being shown or
    // refreshed.
    controller->setPhysical(PhysicalDisplay::detect(sim->display()));
    EXPECT_TRUE(shown(view->noMonitorLabel()));
    EXPECT_EQ(view->noMonitorLabel()->text(), "No external monitor detected.");
    // The cast gives the elements of the braced list one common type, which the loop needs to
    // deduce the list.
    for (QWidget* part :
         {static_cast<QWidget*>(view->paneCountPicker()), view->presetsRow(), view->settingsForm()}) {
        EXPECT_FALSE(shown(part));
    }
    EXPECT_FALSE(shown(view->sizeLabel()));
    ASSERT_TRUE(shown(view->startButton()));
    EXPECT_FALSE(view->startButton()->isEnabled());
}

TEST_F(SettingsViewTest, ShowingWhileStoppedDetectsTheMonitorAgain) {
    make();
    sim->display().removeDisplay(monitor);
    // The controller still holds the unplugged monitor here, which proves that the later change
    // comes from showing the view.
    ASSERT_TRUE(controller->physical().has_value());
    view->show();
    EXPECT_FALSE(controller->physical().has_value());
    EXPECT_TRUE(shown(view->noMonitorLabel()));

    // Calling show() on a visible widget does nothing in Qt, so the view is hidden first to make
    // the second show() count.
    view->hide();
    addCommonMonitor(*sim);
    view->show();
    ASSERT_TRUE(controller->physical().has_value());
    EXPECT_EQ(controller->physical()->pixelWidth, 5120);
    EXPECT_FALSE(shown(view->noMonitorLabel()));
}

TEST_F(SettingsViewTest, PaneCountPickerSetsTheCountsDefaultsAndAlwaysAssigns) {
    make();
    const int before = sim->preferences().saves();
    clickSegment(0);
    EXPECT_EQ(controller->layout().fractions, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(view->paneCountPicker()->currentIndex(), 0);
    // The presets follow the pane count: with two panes the buttons offer splits in two.
    EXPECT_EQ(names(view->presetButtons()), QStringList({"Equal", "\u2154 + \u2153", "\u2153 + \u2154"}));
    clickSegment(1);
    EXPECT_EQ(controller->layout().fractions, (std::vector<double>{0.25, 0.5, 0.25}));

    // The count in force: the fractions stay, the layout is still assigned and saved.
    Layout custom = controller->layout();
    // Uneven fractions that differ from the three-pane defaults, so a click that reset them to
    // 0.25, 0.5, 0.25 would be noticed.
    custom.fractions = {0.2, 0.3, 0.5};
    controller->setLayout(custom);
    const int saves = sim->preferences().saves();
    clickSegment(1);
    EXPECT_EQ(controller->layout().fractions, (std::vector<double>{0.2, 0.3, 0.5}));
    EXPECT_EQ(sim->preferences().saves(), saves + 1);
    // Two clicks and one setLayout() have saved once each by the time `saves` is read. If `before`
    // was 5, `saves` is 8, and the last click makes it 9.
    EXPECT_EQ(saves, before + 3);
}

TEST_F(SettingsViewTest, PresetReplacesOnlyTheFractions) {
    make();
    // Sets the other fields to values a fresh layout does not have. A preset that built a new
    // layout instead of changing the fractions of the current one would lose them.
    Layout layout = controller->layout();
    layout.looksLikeHeight = 1080;
    layout.refreshRate = 144;
    layout.startOnLaunch = true;
    controller->setLayout(layout);
    QPushButton* equal = preset("Equal");
    ASSERT_NE(equal, nullptr);
    equal->click();
    // The vectors are compared exactly, without a tolerance. This literal is the same double as
    // 1.0 / 3.
    const double third = 0.3333333333333333;
    EXPECT_EQ(controller->layout().fractions, (std::vector<double>{third, third, third}));
    EXPECT_EQ(controller->layout().looksLikeHeight, 1080);
    EXPECT_EQ(controller->layout().refreshRate, 144);
    EXPECT_TRUE(controller->layout().startOnLaunch);
}

TEST_F(SettingsViewTest, PickersAssignTheChosenEntry) {
    make();
    const int saves = sim->preferences().saves();
    // Emitting activated() stands for a user's choice without opening the popup. The signal alone
    // does not move the picker's current index, so the index checked below shows that the view
    // updated the picker itself.
    emit view->textSizePicker()->activated(2);
    EXPECT_EQ(controller->layout().looksLikeHeight, 1080);
    EXPECT_EQ(view->textSizePicker()->currentIndex(), 2);
    emit view->refreshRatePicker()->activated(1);
    EXPECT_EQ(controller->layout().refreshRate, 144);
    EXPECT_EQ(sim->preferences().saves(), saves + 2);
    // The editor follows: 1080 of 1440 pixels is a scaled, HiDPI desktop.
    EXPECT_TRUE(view->splitEditor()->paneLabels()[0][2].endsWith(" HiDPI"));
}

TEST_F(SettingsViewTest, StoredValuesNoEntryOffersStayAsStored) {
    make();
    Layout layout = controller->layout();
    layout.refreshRate = 120;
    layout.looksLikeHeight = 1000;
    controller->setLayout(layout);
    // Read after setLayout(), which saves as well, so that only a save made by refresh() could
    // change the count.
    const int saves = sim->preferences().saves();
    view->refresh();
    // An index of -1 is how a QComboBox says that nothing is selected. The monitor offers 60 and
    // 144 Hz and no height of 1000, so neither stored value has an entry, and refresh() must not
    // replace them with one that does.
    EXPECT_EQ(view->refreshRatePicker()->currentIndex(), -1);
    EXPECT_EQ(view->textSizePicker()->currentIndex(), -1);
    EXPECT_EQ(controller->layout().refreshRate, 120);
    EXPECT_EQ(controller->layout().looksLikeHeight, 1000);
    EXPECT_EQ(sim->preferences().saves(), saves);
}

// The picker offers the rates the monitor has at its current size, and a stored rate
// selects the entry within half a hertz of it.
struct RefreshCase {
    const char* name;
    std::vector<DisplayMode> modes;
    // Index into `modes` of the mode the monitor is in. Only modes of that same size contribute
    // rates to the picker.
    std::size_t current;
    // The rate put into the layout before the picker is read; it need not be one the monitor has.
    double stored;
    QStringList labels;
    // The expected index in `labels`, or -1 when no entry is close enough to the stored rate.
    int selected;
};

// GoogleTest finds this overload through the namespace of RefreshCase and prints the case's name
// where it would otherwise dump the bytes of the struct.
void PrintTo(const RefreshCase& value, std::ostream* out) { *out << value.name; }

class SettingsViewRefreshTest : public SettingsViewTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(SettingsViewRefreshTest, OffersTheRatesOfTheCurrentSize) {
    const RefreshCase& c = GetParam();
    // The common monitor goes first, and all of this happens before make(), so the custom monitor
    // is the only one to be found.
    sim->display().removeDisplay(monitor);
    SimMonitor custom = commonMonitor();
    custom.modes = c.modes;
    custom.currentMode = c.current;
    sim->display().addMonitor(custom);
    make();
    Layout layout = controller->layout();
    layout.refreshRate = c.stored;
    controller->setLayout(layout);
    view->refresh();
    EXPECT_EQ(entries(view->refreshRatePicker()), c.labels);
    EXPECT_EQ(view->refreshRatePicker()->currentIndex(), c.selected);
    // A round trip through every entry: choosing entry k must store a rate that leads back to
    // entry k. This matters for fractional rates, where the label is rounded: 59.951 is shown as
    // 59.95.
    for (int k = 0; k < view->refreshRatePicker()->count(); ++k) {
        emit view->refreshRatePicker()->activated(k);
        EXPECT_EQ(controller->physical()->refreshRateIndex(controller->layout().refreshRate),
                  static_cast<std::size_t>(k))
            << "entry " << k;
    }
}

// In the first case the 240 Hz mode has another size and drops out; the rest are sorted upwards,
// so 120 is at index 1. In the third, 60 is 0.049 away from 59.951 and selects it. In the last, 75
// is 15 away from 60 and 25 from 100, so nothing is selected.
INSTANTIATE_TEST_SUITE_P(
    Rates, SettingsViewRefreshTest,
    ::testing::Values(RefreshCase{"144/120/60 Hz monitor",
                                  {SimMonitor::mode(5120, 1440, 144), SimMonitor::mode(5120, 1440, 120),
                                   SimMonitor::mode(5120, 1440, 60), SimMonitor::mode(3840, 1080, 240)},
                                  0,
                                  120,
                                  {"60 Hz", "120 Hz", "144 Hz"},
                                  1},
                      RefreshCase{"only 60 Hz at this size",
                                  {SimMonitor::mode(5120, 1440, 60), SimMonitor::mode(2560, 1440, 165)},
                                  0,
                                  60,
                                  {"60 Hz"},
                                  0},
                      RefreshCase{
                          "fractional rates shown as they are",
                          {SimMonitor::mode(2560, 1440, 59.951), SimMonitor::mode(2560, 1440, 119.88)},
                          0,
                          60,
                          {"59.95 Hz", "119.88 Hz"},
                          0},
                      RefreshCase{"a stored rate the monitor lacks selects nothing",
                                  {SimMonitor::mode(3440, 1440, 100), SimMonitor::mode(3440, 1440, 60)},
                                  0,
                                  75,
                                  {"60 Hz", "100 Hz"},
                                  -1}));

// On the 144/120/60 Hz monitor at 144 Hz the desktop keeps the faster rate when 60 is
// chosen: the header says what the split runs at, not what was chosen.
TEST_F(SettingsViewTest, TheHeaderShowsTheRateTheSplitRunsAt) {
    sim->display().removeDisplay(monitor);
    SimMonitor custom = commonMonitor();
    custom.modes = {SimMonitor::mode(5120, 1440, 60), SimMonitor::mode(5120, 1440, 120),
                    SimMonitor::mode(5120, 1440, 144)};
    // The monitor starts in the third mode, 144 Hz, which is faster than the 60 Hz chosen below.
    custom.currentMode = 2;
    sim->display().addMonitor(custom);
    make();
    EXPECT_EQ(entries(view->refreshRatePicker()), QStringList({"60 Hz", "120 Hz", "144 Hz"}));
    emit view->refreshRatePicker()->activated(0);
    ASSERT_EQ(controller->layout().refreshRate, 60);
    startSplit();
    ASSERT_TRUE(controller->isRunning());
    // The picker keeps showing the stored choice of 60 Hz while the header shows 144 Hz. The two
    // may differ, and neither may be derived from the other.
    EXPECT_EQ(view->refreshRatePicker()->currentIndex(), 0);
    EXPECT_EQ(view->statusLabel()->text(), "Split active \u00B7 144 Hz");
    controller->stop();
    EXPECT_EQ(view->statusLabel()->text(), "Off");
}

TEST_F(SettingsViewTest, StartOnLaunchToggleIsBoundToTheLayout) {
    make();
    view->startOnLaunchToggle()->click();
    EXPECT_TRUE(controller->layout().startOnLaunch);
    view->startOnLaunchToggle()->click();
    EXPECT_FALSE(controller->layout().startOnLaunch);
    Layout layout = controller->layout();
    layout.startOnLaunch = true;
    // The other direction: the layout changes outside the view, and the toggle has to follow
    // without a call to refresh().
    controller->setLayout(layout);
    EXPECT_TRUE(view->startOnLaunchToggle()->isChecked());
}

// Every entry of the pickers shows whole in the 640-point window: a picker is as wide
// as its longest entry needs.
TEST_F(SettingsViewTest, PickerEntriesFitTheWindow) {
    make();
    view->show();
    // Lets the pending layout work finish, so that the widths compared below are final.
    QApplication::processEvents();
    for (QComboBox* picker : {view->textSizePicker(), view->refreshRatePicker()}) {
        EXPECT_GE(picker->width(), picker->sizeHint().width()) << picker->itemText(0).toStdString();
    }
    // Nor is any row's caption beside them.
    for (QLabel* caption : view->settingsForm()->findChildren<QLabel*>()) {
        EXPECT_GE(caption->width(), caption->sizeHint().width()) << caption->text().toStdString();
    }
}

// A login item that cannot be added or removed leaves the switch as it was, and the
// status line says why until a later change succeeds.
TEST_F(SettingsViewTest, LoginToggleRegistersAndReportsFailures) {
    // Begins with the login item on. The three clicks then turn it off, fail to turn it on, and
    // turn it on.
    make(true);
    EXPECT_TRUE(view->loginToggle()->isChecked());
    view->loginToggle()->click();
    EXPECT_EQ(sim->autostart().disableCalls(), 1);
    EXPECT_FALSE(view->launchAtLogin());

    // From here enabling fails with this reason, until an empty reason is set further down. The
    // call is still made and counted.
    sim->autostart().failEnable("cannot write ~/.config/autostart");
    view->loginToggle()->click();
    EXPECT_EQ(sim->autostart().enableCalls(), 1);
    EXPECT_FALSE(view->loginToggle()->isChecked());
    EXPECT_FALSE(view->launchAtLogin());
    EXPECT_EQ(controller->notices(),
              std::vector<std::string>{"Vistrel cannot open at login (cannot write ~/.config/autostart); "
                                       "everything else works as before."});
    // The controller has the notice at once; the label is checked only after pending events have
    // been processed.
    QApplication::processEvents();
    EXPECT_TRUE(shown(view->noticesLabel()));
    // A failed login item is a notice and not an error, so it must not show up as a failed split.
    EXPECT_FALSE(controller->lastError().has_value());

    sim->autostart().failEnable({});
    view->loginToggle()->click();
    EXPECT_TRUE(view->loginToggle()->isChecked());
    EXPECT_TRUE(view->launchAtLogin());
    EXPECT_TRUE(controller->notices().empty());
}

TEST_F(SettingsViewTest, FailedStartShowsTheErrorUntilTheNextStart) {
    make();
    // The monitor goes away after make(), while the controller still remembers it. The start has
    // to detect again to notice, which is why the no-monitor label appears as well as the error.
    sim->display().removeDisplay(monitor);
    startSplit();
    ASSERT_TRUE(controller->lastError().has_value());
    ASSERT_TRUE(shown(view->errorLabel()));
    EXPECT_EQ(view->errorLabel()->text().toStdString(), *controller->lastError());
    EXPECT_TRUE(shown(view->noMonitorLabel()));
}

TEST_F(SettingsViewTest, RunningOffersApplyAndStop) {
    make();
    startSplit();
    ASSERT_TRUE(controller->isRunning());
    EXPECT_EQ(view->statusLabel()->text(), "Split active \u00B7 60 Hz");
    EXPECT_EQ(view->statusDot()->color(), SettingsStyle::running());
    EXPECT_TRUE(shown(view->applyButton()));
    EXPECT_TRUE(shown(view->stopButton()));
    EXPECT_FALSE(shown(view->startButton()));
    EXPECT_TRUE(view->gatherButton()->isEnabled());
    // Return now applies the layout; while stopped the default is the start button.
    EXPECT_EQ(view->defaultButton(), view->applyButton());
    EXPECT_TRUE(view->buttonRow()->isEnabled());
    EXPECT_FALSE(shown(view->busyIndicator()));
}

// Windows can hide only on the monitor of a composited split; a direct split shows
// every pane on the monitor itself and offers no gathering.
TEST_F(SettingsViewTest, GatheringIsOfferedOnlyWhereWindowsCanHide) {
    for (const auto& [kind, offered] :
         {std::pair{SplitKind::Composited, true}, std::pair{SplitKind::Direct, false}}) {
        // Set before the controller is built and the split started, so that each pass runs wholly
        // under one kind.
        sim->display().setSplitKind(kind);
        make();
        startSplit();
        ASSERT_TRUE(controller->isRunning());
        EXPECT_EQ(shown(view->gatherButton()), offered);
        controller->stop();
        // True for both kinds: only a running direct split hides the button. Once stopped it is
        // back, but disabled.
        EXPECT_TRUE(shown(view->gatherButton()));
        EXPECT_FALSE(view->gatherButton()->isEnabled());
    }
}

TEST_F(SettingsViewTest, OpeningWhileRunningKeepsTheSplitMonitor) {
    make();
    startSplit();
    // The monitor is removed while the split runs. Showing the view would detect again if the
    // split were stopped; here it must leave the controller's monitor alone, or the running split
    // would lose it.
    sim->display().removeDisplay(monitor);
    view->show();
    ASSERT_TRUE(controller->physical().has_value());
    EXPECT_EQ(controller->physical()->id, monitor);
}

TEST_F(SettingsViewTest, WhileBusyOnlyTheButtonRowIsDisabled) {
    make();
    // Each pane reaches the capture content only after a while, so the start suspends.
    sim->display().setCaptureDelay(SimDelay::after(0.5));
    int checks = 0;
    // Qt calls slots in the order they were connected. Connecting after make() means that slots
    // connected while the view was built have already run when these checks look at it.
    QObject::connect(controller.get(), &PaneController::isBusyChanged, view.get(), [&] {
        // The signal also announces the end of the busy state, which the checks after startSplit()
        // cover.
        if (!controller->isBusy()) return;
        ++checks;
        EXPECT_FALSE(view->buttonRow()->isEnabled());
        EXPECT_TRUE(shown(view->busyIndicator()));
        EXPECT_FALSE(view->startButton()->isEnabled());
        for (QWidget* part :
             {static_cast<QWidget*>(view->paneCountPicker()), static_cast<QWidget*>(view->splitEditor()),
              view->presetsRow(), view->settingsForm()}) {
            EXPECT_TRUE(part->isEnabled());
        }
    });
    startSplit();
    // Without this count the test would pass even if the busy state never occurred and none of the
    // checks above had run.
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(view->buttonRow()->isEnabled());
    EXPECT_FALSE(shown(view->busyIndicator()));
}

TEST_F(SettingsViewTest, StartSplitQueuesTheStartAndReturns) {
    make();
    view->startButton()->click();
    // The click only queues the start. Nothing has begun until the simulated main loop runs.
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(controller->isRunning());
    sim->mainLoop().runFor(30);
    EXPECT_TRUE(controller->isRunning());
}

TEST_F(SettingsViewTest, ReturnPressesTheDefaultButton) {
    make();
    view->show();
    // Keyboard focus needs an active window; without one setFocus() would not take effect yet.
    QApplication::setActiveWindow(view.get());
    view->paneCountPicker()->setFocus();
    // The key goes to the picker and not to the start button, so the split starts only if the view
    // passes Return on to its default button.
    QTest::keyClick(view->paneCountPicker(), Qt::Key_Return);
    sim->mainLoop().runFor(30);
    EXPECT_TRUE(controller->isRunning());
}

TEST_F(SettingsViewTest, EditsWhileRunningChangeOnlyTheStoredLayoutUntilApplied) {
    make();
    startSplit();
    ASSERT_EQ(controller->panes().size(), 3u);
    clickSegment(0);
    EXPECT_EQ(controller->layout().fractions.size(), 2u);
    EXPECT_EQ(controller->panes().size(), 3u);
    // Loaded afresh from the preferences, which shows that the edit was saved right away and not
    // held back until it is applied.
    EXPECT_EQ(Layout::load(sim->preferences()).fractions, (std::vector<double>{0.5, 0.5}));

    view->applyButton()->click();
    EXPECT_EQ(controller->panes().size(), 3u);  // queued, not yet run
    sim->mainLoop().runFor(30);
    EXPECT_TRUE(controller->isRunning());
    EXPECT_EQ(controller->panes().size(), 2u);
}

TEST_F(SettingsViewTest, StopSplitStopsAndDetectsTheMonitorAgain) {
    make();
    startSplit();
    view->stopButton()->click();
    // Checked without running the main loop: unlike starting and applying, stopping takes effect
    // within the click.
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(sim->display().liveVirtualDisplays().empty());
    EXPECT_TRUE(shown(view->startButton()));
    EXPECT_EQ(view->statusLabel()->text(), "Off");
}

TEST_F(SettingsViewTest, ADesktopThatMovesNoWindowsShowsWhyInPlaceOfTheGatherButton) {
    // Set before make() and the start, so that the whole run sees a desktop that cannot move
    // windows.
    sim->windowMoves().permission().setAccess(Access::Unavailable);
    const auto window = sim->windowMoves().addWindow(Point{0, 1440});
    make();
    startSplit();
    view->refresh();
    EXPECT_FALSE(shown(view->gatherButton()));
    ASSERT_TRUE(shown(view->gatherUnavailableLabel()));
    EXPECT_EQ(view->gatherUnavailableLabel()->text().toStdString(), sim->texts().windowMovesUnavailable);
    // The split came up with a window present, yet no attempt was made to move it.
    EXPECT_TRUE(window->moveRequests().empty());
}

TEST_F(SettingsViewTest, DraggingInTheViewSavesAtEveryStep) {
    make();
    view->show();
    SplitEditor* editor = view->splitEditor();
    const int saves = sim->preferences().saves();
    const QPoint press = editor->handleCenter(0).toPoint();
    QTest::mousePress(editor, Qt::LeftButton, {}, press);
    // Two moves of 20 pixels each, so that a save at every step gives two. Neither the press nor
    // the release adds one.
    QTest::mouseMove(editor, press + QPoint(20, 0));
    QTest::mouseMove(editor, press + QPoint(40, 0));
    QTest::mouseRelease(editor, Qt::LeftButton, {}, press + QPoint(40, 0));
    EXPECT_EQ(sim->preferences().saves(), saves + 2);
    // 0.25 + 40/600 of 5120 pixels is 1621.3, snapped to 1616.
    EXPECT_EQ(controller->layout().pixelWidths(5120)[0], 1616);
    // Handle 0 lies between the first two panes, so dragging it only shifts width from one to the
    // other and their sum stays 0.25 + 0.5. The comparison allows for rounding in the snapped
    // fractions.
    EXPECT_DOUBLE_EQ(controller->layout().fractions[0] + controller->layout().fractions[1], 0.75);
}

TEST_F(SettingsViewTest, TabVisitsTheControlsInTheirOrderOnScreen) {
    make();
    view->show();
    QApplication::setActiveWindow(view.get());
    // The walk starts on the pane-count picker, which is therefore missing from the expected list.
    view->paneCountPicker()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited;
    for (int k = 0; k < 8; ++k) {
        // Each Tab goes to whichever widget has the focus now, so one wrong stop also shifts those
        // after it. Eight presses match the editor, three presets, two pickers and two toggles.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    const std::vector<QPushButton*> presets = view->presetButtons();
    const std::vector<QWidget*> expected = {view->splitEditor(),
                                            presets[0],
                                            presets[1],
                                            presets[2],
                                            view->textSizePicker(),
                                            view->refreshRatePicker(),
                                            view->startOnLaunchToggle(),
                                            view->loginToggle()};
    EXPECT_EQ(visited, expected);
}

}  // namespace
}  // namespace vistrel
