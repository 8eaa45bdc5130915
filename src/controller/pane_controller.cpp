/*
 * Turns requests to split the monitor into one operation at a time, and undoes the split when it
 * stops or fails. Requests are noted as flags, one queued event runs the driver, and the fall of
 * the busy flag queues it again if something still waits. A start or a re-application makes or
 * resizes the panes, then suspends while they are arranged and shown; a generation counter and a
 * shared liveness flag tell it on resuming whether a stop or the destructor came first. Window
 * positions are remembered before the displays change, picked again before the teardown, and put
 * back by a timed watch once the desktop is still.
 */
#include "controller/pane_controller.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <utility>

#include "compositor/compositor.h"
#include "core/log.h"
#include "core/trace.h"
#include "cursor/cursor_router.h"
#include "display/display_arranger.h"
#include "display/virtual_pane.h"
#include "model/launch_options.h"
#include "model/layout.h"
#include "windows/window_gatherer.h"

namespace vistrel {

namespace {

const std::string kLayoutRefused = "This layout cannot be used: ";
// After a refused arrangement the split goes on, its panes drawn by Vistrel.
const std::string kComposited = " The panes are shown composited instead.";

// "Pane 1", "Panes 1 and 3", "Panes 1, 2 and 3".
std::string paneList(const std::vector<std::int64_t>& numbers) {
    // Callers test for an empty list first, since it would give the bare word "Panes ".
    std::string text = numbers.size() == 1 ? "Pane " : "Panes ";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // The separator goes before its number: with three numbers, i = 1 gets a comma, and i = 2,
        // where i + 1 equals the size, gets " and ".
        if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

}  // namespace

// Repairs a copy in place and in order, so each check sees the values already put right before it.
// A negative height alone is corrected without counting as a failure.
PaneController::StoredCheck PaneController::checkStored(const Layout& stored,
                                                        const std::optional<PhysicalDisplay>& physical,
                                                        bool textSizeOnly) {
    StoredCheck check{stored, {}, {}};
    Layout& layout = check.layout;
    std::vector<std::string> instead;
    // Every height not above 0 means the monitor's own, which is stored as 0.
    if (layout.looksLikeHeight < 0) layout.looksLikeHeight = 0;
    // NaN compares false with everything, so the comparison with 0 would let it through; isfinite
    // catches it, and infinity too.
    if (!textSizeOnly && (!std::isfinite(layout.refreshRate) || layout.refreshRate <= 0)) {
        std::ostringstream rate;
        rate << layout.refreshRate;
        check.failures.push_back("the refresh rate " + rate.str() + " Hz is not a rate above 0");
        // The text shown to the user is a fixed string, so it has to be kept in step with the
        // default rate of Layout.
        layout.refreshRate = Layout{}.refreshRate;
        instead.push_back("60 Hz");
    }
    if (layout.looksLikeHeight > 0) {
        // The height goes in as text, as a typed value would. The layout that comes back is not
        // used; the call serves as a check.
        const Result<Layout> looks =
            applyLooksLikeValue(std::to_string(layout.looksLikeHeight), layout, physical);
        // Without a monitor to check it against, it waits for the start.
        if (physical && !looks) {
            check.failures.push_back("the text size " + std::to_string(layout.looksLikeHeight) + ": " +
                                     looks.error().text);
            layout.looksLikeHeight = 0;
            instead.push_back("the monitor's own text size");
        }
    }
    // The widths are judged last, against a rate and a text size that have already been repaired,
    // so that a bad one of those is not reported as a width problem.
    if (physical && !textSizeOnly) {
        if (const Status valid = validateLayout(layout, *physical); !valid) {
            check.failures.push_back("the pane widths: " + valid.error().text);
            layout.fractions = Layout{}.fractions;
            instead.push_back("the default pane widths");
        }
    }
    for (std::size_t k = 0; k < instead.size(); ++k) {
        if (k > 0) check.instead += k + 1 == instead.size() ? " and " : ", ";
        check.instead += instead[k];
    }
    // With no failures this is an unfinished sentence; repairValues() returns before it reads it
    // in that case.
    check.instead = "Vistrel uses " + check.instead;
    return check;
}

// The monitor is detected in the initializer list because the repair of the stored layout at the
// end of the body measures against it.
PaneController::PaneController(Platform& platform, QObject* parent)
    : QObject(parent),
      platform_(platform),
      physical_(PhysicalDisplay::detect(platform.display())),
      compositor_(std::make_shared<Compositor>(platform)),
      cursor_(std::make_shared<CursorRouter>(platform)) {
    // The handler holds a plain pointer to the controller, which is why the destructor removes it
    // before anything else.
    platform_.display().setNoticeHandler([this](const DisplayNotice& notice) { onNotice(notice); });
    // Notices may be posted on any thread; the signal is emitted on the main thread.
    platform.app().notices().setObserver([self = QPointer<PaneController>(this)] {
        // Queued even when the notice is posted on the main thread, so listeners do not run inside
        // the call that posted it.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) emit self->noticesChanged();
            },
            Qt::QueuedConnection);
    });
    const Layout::Stored stored = Layout::read(platform.app().preferences());
    layout_ = stored.layout;
    if (stored.damage) {
        reportStored("The stored layout could not be used (" + *stored.damage + ")",
                     "the default layout is in use");
    } else {
        // With no monitor found, this covers the refresh rate and a negative height; start()
        // checks the text size again once it has a monitor.
        repairValues(physical_);
    }
    // Taken after the repair, so that forgetRefused() cannot bring a damaged value back.
    lastGood_ = layout_;
}

// Assigns layout_ directly rather than through setLayout(), so layoutChanged is not emitted here;
// start() emits it when this returns true.
bool PaneController::repairValues(const std::optional<PhysicalDisplay>& physical, bool textSizeOnly) {
    const StoredCheck check = checkStored(layout_, physical, textSizeOnly);
    if (check.failures.empty()) {
        // A stored height of -5, for example, has become 0 with no failure named: the stored value
        // is rewritten quietly and the result is false.
        if (!(check.layout == layout_)) {
            // A value with another spelling of the same meaning: stored as the input
            // stores it.
            layout_ = check.layout;
            layout_.save(platform_.app().preferences());
        }
        return false;
    }
    // Must come before reportStored(), which saves layout_ over the damaged values.
    layout_ = check.layout;
    std::string problem = std::string(check.failures.size() == 1 ? "A stored value" : "Stored values") +
                          " could not be used (" + check.failures.front();
    for (std::size_t k = 1; k < check.failures.size(); ++k) problem += "; " + check.failures[k];
    reportStored(problem + ")", check.instead);
    return true;
}

void PaneController::reportStored(const std::string& problem, const std::string& instead) {
    // Kept before anything overwrites it, and said once: once a copy is kept, the value
    // in use replaces the damaged one, which is not met again.
    const PreferencesStore::Copy copy = platform_.app().preferences().keepCopy();
    // Without a kept copy the stored preferences are left as they are, so the damaged value is
    // found and reported again at the next load unless a later edit overwrites it.
    if (copy.where) layout_.save(platform_.app().preferences());
    platform_.app().notices().post(
        kPreferencesNotice,
        problem + ", so " + instead + "; " +
            (copy.where ? "the damaged preferences were kept as " + *copy.where + "."
                        : "no copy of them could be kept (" + copy.error.value_or("unknown") + ")."));
}

// Handlers go first, so no notice reaches a half-destroyed object. Suspended operations and timers
// hold the liveness flag themselves and give up once it is false. Windows are not put back from
// here: that takes a stop() and a wait through whenWindowsPutBack() beforehand.
PaneController::~PaneController() {
    platform_.display().setNoticeHandler({});
    platform_.app().notices().setObserver(nullptr);
    *alive_ = false;
    teardown();
}

// The new layout holds for this run even when saving fails. A running split is not touched;
// requestApply() does that. A successful save also withdraws an earlier notice about damaged
// preferences, which shares the topic.
void PaneController::setLayout(const Layout& layout) {
    layout_ = layout;
    if (const Status saved = layout_.save(platform_.app().preferences()); !saved) {
        platform_.app().notices().post(
            kPreferencesNotice,
            "The layout could not be saved (" + saved.error().text + "); it holds until Vistrel quits.");
    } else {
        platform_.app().notices().withdraw(kPreferencesNotice);
    }
    emit layoutChanged();
}

void PaneController::setPhysical(const std::optional<PhysicalDisplay>& physical) {
    physical_ = physical;
    emit physicalChanged();
}

void PaneController::setRunning(bool running) {
    isRunning_ = running;
    emit isRunningChanged();
}

void PaneController::setBusy(bool busy) {
    isBusy_ = busy;
    emit isBusyChanged();
    // Queued rather than run here, because the operation that clears the flag is still on the
    // stack and has to return first.
    if (!busy && (wanted_ || applyWanted_)) queueDrive();
}

void PaneController::setLastError(const std::optional<std::string>& error) {
    lastError_ = error;
    emit lastErrorChanged();
}

void PaneController::onNotice(const DisplayNotice& notice) {
    // Events are news, not errors: they go to the notice list and leave lastError and the split
    // alone.
    if (notice.event) {
        platform_.app().notices().post(kDisplayEventNotice, notice.message);
        return;
    }
    // A split that lost what it stands on stops as the user would stop it.
    if (notice.endsSplit && (isRunning_ || isBusy_)) stop();
    fail(notice.message);
}

// The returned sentence starts with a space and is empty when nothing was put back, so callers
// append it without a test.
std::string PaneController::forgetRefused() {
    if (layout_ == lastGood_) return {};
    setLayout(lastGood_);
    return " The layout is back to the one in use before, so the refused one is not kept.";
}

void PaneController::fail(const std::string& message) {
    setLastError(message);
    log(platform_.app().console(), LogLevel::Error, message);
}

void PaneController::noteNarrowPanes(const std::vector<PaneSpec>& specs, const PhysicalDisplay& physical) {
    std::vector<std::int64_t> narrow;
    for (const PaneSpec& spec : specs) {
        // The limit itself counts as narrow: 640 points is reported, 641 is not. Indexes start at
        // 0 while users count from 1.
        if (spec.pointWidth <= kNarrowPanePoints) narrow.push_back(spec.index + 1);
    }
    // A re-application may have widened the panes, so a notice from the earlier arrangement is
    // withdrawn.
    if (narrow.empty()) {
        platform_.app().notices().withdraw(kNarrowPanesNotice);
        return;
    }
    const bool one = narrow.size() == 1;
    platform_.app().notices().post(
        kNarrowPanesNotice, paneList(narrow) + (one ? " is " : " are ") + std::to_string(kNarrowPanePoints) +
                                " points wide or less on this " + std::to_string(physical.pixelWidth) +
                                "-pixel monitor, too narrow for many windows; two panes, or wider ones, "
                                "give them more room.");
}

// Accepts the layout when the platform names no limited set of sizes, or when the height is 0, the
// monitor's own. Callers run validateLayout() first, as this takes the first pane without testing
// that there is one.
Status PaneController::textSizeShown(const Layout& layout, const PhysicalDisplay& p) {
    const auto sizes = platform_.display().paneTextSizes(p.id);
    if (!sizes || layout.looksLikeHeight <= 0) return {};
    // Compares the height the pane would really get, not the number in the layout, and looks at
    // the first pane alone.
    const std::int64_t height = layout.panes(p).front().pointHeight;
    if (std::find(sizes->heights.begin(), sizes->heights.end(), height) != sizes->heights.end()) return {};
    std::string offered;
    for (const std::int64_t h : sizes->heights) offered += (offered.empty() ? "" : ", ") + std::to_string(h);
    return Error("Vistrel cannot make the panes look like " + std::to_string(height) +
                 " points high: " + sizes->why + ". Text sizes that work here: " + offered + ".");
}

// The lower of the two rates: a layout asking for 144 on a 120 Hz monitor runs at 120, and one
// asking for 60 stays at 60.
double PaneController::rateFor(const PhysicalDisplay& physical) const {
    return physical.maxRefresh < layout_.refreshRate ? physical.maxRefresh : layout_.refreshRate;
}

// Nothing suspends between the guard and setBusy(true), so two starts cannot both get through. The
// refusals before that point have made no pane and can simply return; later exits have to release
// what was built and clear the busy flag.
QCoro::Task<void> PaneController::start() {
    if (isRunning_ || isBusy_) co_return;
    setLastError(std::nullopt);
    setPhysical(PhysicalDisplay::detect(platform_.display()));
    if (!physical_) {
        fail("No external monitor found.");
        co_return;
    }
    // A copy, because a stop() during the wait further down replaces physical_.
    const PhysicalDisplay p = *physical_;
    // The monitor may not be the one the text size was loaded or checked against; the
    // rest of the layout is the start's own to refuse.
    if (repairValues(physical_, true)) {
        // Otherwise a later forgetRefused() could bring back the text size that was just replaced.
        lastGood_ = layout_;
        emit layoutChanged();
    }
    // The user may edit layout_ while the start is suspended. Recording this copy as applied lets
    // drive() see that the edit still waits.
    const Layout applying = layout_;
    // A refusal that cannot be overridden ends the start whatever the options; the other kind
    // passes when any window manager was allowed.
    if (const auto refusal = platform_.display().splitRefusal()) {
        if (!refusal->overridable) {
            fail(refusal->message);
            co_return;
        }
        if (!anyWindowManager_) {
            fail(refusal->message + " Start Vistrel with --any-window-manager to split anyway" +
                 (refusal->anyway.empty() ? "." : ": " + refusal->anyway));
            co_return;
        }
    }
    if (!usable(platform_.screenCapturePermission().access())) {
        fail(platform_.texts().screenCaptureUnavailable);
        co_return;
    }
    // A layout the platform cannot take is refused before any display is made.
    if (const Status valid = validateLayout(layout_, p); !valid) {
        fail(kLayoutRefused + valid.error().text + forgetRefused());
        co_return;
    }
    if (const Status shown = textSizeShown(layout_, p); !shown) {
        fail(shown.error().text + forgetRefused());
        co_return;
    }

    setBusy(true);
    // If this is 4 and a stop() arrives during the wait, the counter reads 5 on resuming and the
    // start abandons its work.
    const std::uint64_t generation = generation_;
    // Before anything changes: a window manager may move windows as the split begins.
    places_.remember(platform_.windowMoves());

    const std::vector<PaneSpec> specs = layout_.panes(p);
    const double rate = rateFor(p);
    std::vector<std::shared_ptr<VirtualPane>> created;
    for (const PaneSpec& spec : specs) {
        if (auto pane = VirtualPane::create(platform_, spec, p, rate)) created.push_back(std::move(pane));
    }
    panes_ = std::move(created);
    // A start is all or nothing: one pane short and those already made are released. lastError_
    // was cleared at the top, so a value found here was reported while the panes were being made.
    if (panes_.size() < specs.size()) {
        panes_.clear();
        // A refusal the platform gave its own reason for (naming who refused) stands.
        fail((lastError_ ? *lastError_ : platform_.texts().virtualDisplaysRefused) + forgetRefused());
        setBusy(false);
        co_return;
    }

    const ShowOutcome shown = co_await arrangeAndShow(p, rate, generation);
    // The controller may no longer exist here, so not even a member may be read. If it does exist,
    // abandon() has already cleared the busy flag.
    if (shown.ended) co_return;
    if (shown.failure) {
        // The windows are picked while the panes still exist, and the move back is scheduled after
        // they are gone. Swapping these steps would lose where the windows stood.
        places_.leaving(platform_.windowMoves());
        teardown();
        putWindowsBack();
        fail("Could not show panes: " + *shown.failure);
        setBusy(false);
        co_return;
    }

    arranged("start", p);
    if (splitKind_ == SplitKind::Composited) cursor_->start(p.id, panes_, p.pixelWidth, compositor_);
    applied_ = applying;
    lastGood_ = applying;
    noteNarrowPanes(specs, p);
    // Has to precede gatherWindows(), which does nothing while isRunning_ is false.
    setRunning(true);
    if (shown.refusal) fail(*shown.refusal);
    QPointer<PaneController> self(this);
    // The token is kept so that teardown() can remove the observer; a direct split has no
    // composited picture to refit.
    screenObserver_ = platform_.screenChanges().addObserver([self, p] {
        if (self && self->splitKind_ == SplitKind::Composited) self->compositor_->refit(p.id);
    });
    gatherWindows();
    settleWindowsLater();
    // Comes last, since it may queue the next request, which should find the split fully recorded.
    setBusy(false);
}

// Works on the monitor the split was started on, without detecting it again. Panes are reused by
// position, and unlike a start it carries on when some of them cannot be resized or made.
QCoro::Task<void> PaneController::apply() {
    if (!isRunning_ || !physical_ || isBusy_) co_return;
    const PhysicalDisplay p = *physical_;
    const Layout applying = layout_;
    // Refused before anything is touched: the running split stays as it is.
    if (const Status valid = validateLayout(layout_, p); !valid) {
        fail(kLayoutRefused + valid.error().text + forgetRefused());
        co_return;
    }
    if (const Status shown = textSizeShown(layout_, p); !shown) {
        fail(shown.error().text + forgetRefused());
        co_return;
    }

    setBusy(true);
    const std::uint64_t generation = generation_;

    const std::vector<PaneSpec> specs = layout_.panes(p);
    const double rate = rateFor(p);
    // Both were working from the old pane list, so they are shut down before it changes;
    // arrangeAndShow() and the cursor start below begin again with the new one.
    compositor_->tearDown();
    cursor_->stop();
    // Going from three panes to two drops the last one; the others keep their place.
    if (panes_.size() > specs.size()) panes_.resize(specs.size());
    std::vector<std::int64_t> keptOldSize;
    std::vector<std::int64_t> notCreated;
    // With two panes and three specs, the first two are resized and the third is created. A failed
    // creation leaves no gap: with one pane and three specs, if the second fails and the third
    // succeeds, the third spec's pane sits at index 1.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (i < panes_.size()) {
            if (!panes_[i]->apply(specs[i], rate)) keptOldSize.push_back(specs[i].index + 1);
        } else if (auto pane = VirtualPane::create(platform_, specs[i], p, rate)) {
            panes_.push_back(std::move(pane));
        } else {
            notCreated.push_back(specs[i].index + 1);
        }
    }

    const ShowOutcome shown = co_await arrangeAndShow(p, rate, generation);
    if (shown.ended) co_return;
    // A failed show ends the split altogether, so isRunning has to fall here, which a failed start
    // does not need.
    if (shown.failure) {
        places_.leaving(platform_.windowMoves());
        teardown();
        putWindowsBack();
        setRunning(false);
        setPhysical(PhysicalDisplay::detect(platform_.display()));
        fail("Could not re-apply layout: " + *shown.failure);
        setBusy(false);
        co_return;
    }

    arranged("apply", p);
    if (splitKind_ == SplitKind::Composited) cursor_->start(p.id, panes_, p.pixelWidth, compositor_);
    applied_ = applying;
    lastGood_ = applying;
    noteNarrowPanes(specs, p);
    emit layoutChanged();
    // The split goes on with what it has; the user is told what did not take.
    std::string shortfall = shown.refusal.value_or("");
    // fail() replaces the previous message, so the reasons are joined into one text, separated by
    // single spaces, and reported together.
    const auto addShortfall = [&shortfall](const std::string& text) {
        if (!shortfall.empty()) shortfall += ' ';
        shortfall += text;
    };
    if (!keptOldSize.empty())
        addShortfall(paneList(keptOldSize) + " refused the new size and kept the old one.");
    if (!notCreated.empty())
        addShortfall("Could not create " + paneList(notCreated) + "; the split goes on with " +
                     std::to_string(panes_.size()) + (panes_.size() == 1 ? " pane." : " panes."));
    if (!shortfall.empty()) fail(shortfall);
    settleWindowsLater();
    setBusy(false);
}

// Shared by start() and apply(). The monitor is taken by value so that it lives in the coroutine
// through the wait. An ended outcome means the caller returns at once; a refusal still counts as
// success.
QCoro::Task<PaneController::ShowOutcome> PaneController::arrangeAndShow(PhysicalDisplay p, double rate,
                                                                        std::uint64_t generation) {
    static const ShowOutcome kEnded{true, std::nullopt, std::nullopt};
    // A local copy of the shared pointer stays readable after the controller is destroyed; reading
    // it through the member would not.
    const auto alive = alive_;
    const auto compositor = compositor_;  // kept through the wait, even if the controller goes
    const Result<SplitKind> arranged = DisplayArranger::arrange(panes_, p.id, platform_);
    // Tested before generation_, which is itself a member and may be read only while the
    // controller exists.
    if (!*alive) co_return kEnded;
    if (generation_ != generation) {
        abandon();
        co_return kEnded;
    }
    // A refused arrangement falls back to compositing, and its error becomes the refusal told to
    // the user.
    splitKind_ = arranged.value_or(SplitKind::Composited);
    // The physical monitor shows a direct split's panes itself: nothing to composite.
    if (splitKind_ == SplitKind::Direct) co_return ShowOutcome{};
    std::optional<std::string> refusal;
    if (!arranged) refusal = arranged.error().text + kComposited;

    const Status shown = co_await compositor->show(p.id, panes_, p.pixelWidth, rate);
    std::optional<std::string> failure;
    if (!shown) failure = shown.error().text;
    if (!*alive) co_return kEnded;
    // The stop already tore the split down, but the show that was under way may have built
    // something since, so it is torn down once more.
    if (generation_ != generation) {
        abandon();
        co_return kEnded;
    }
    co_return ShowOutcome{.failure = failure, .refusal = refusal};
}

void PaneController::arranged(const char* what, const PhysicalDisplay& physical) {
    DisplayServices& display = platform_.display();
    if (Trace::enabled()) {
        char line[160];
        std::snprintf(line, sizeof line, "split %s %s panes=%zu", what,
                      splitKind_ == SplitKind::Direct ? "direct" : "composited", panes_.size());
        Trace::log(line);
        std::string arrangement = "arrangement";
        const auto add = [&](const char* name, std::size_t number, const Rect& r) {
            std::snprintf(line, sizeof line, " %s%zu=%.0f,%.0f %.0fx%.0f", name, number, r.minX(), r.minY(),
                          r.width(), r.height());
            arrangement += line;
        };
        // Traces the bounds the desktop reports after the arrangement, not those that were asked
        // for.
        for (std::size_t i = 0; i < panes_.size(); ++i)
            add("pane", i + 1, display.bounds(panes_[i]->displayId()));
        add("monitor", 1, display.bounds(physical.id));
        Trace::log(arrangement);
    }
    // The cursor router puts the pointer of a composited split in place.
    if (splitKind_ != SplitKind::Direct || panes_.empty()) return;
    PointerServices& pointer = platform_.pointer();
    if (!pointer.canMovePointer()) return;
    // Where new windows open.
    const Rect target = display.bounds(panes_[targetPane(panes_.size())]->displayId());
    // A target starting at x = 1280 and 1280 wide puts the pointer at x = 1920.
    const Point centre{target.midX(), target.midY()};
    pointer.movePointer(centre);
    if (Trace::enabled()) {
        char line[64];
        std::snprintf(line, sizeof line, "pointer %.0f,%.0f", centre.x, centre.y);
        Trace::log(line);
    }
}

// Also reached with nothing running, where it drops waiting requests and refreshes the state. With
// an operation suspended it leaves isBusy set: that operation clears it in abandon() when it
// resumes, which keeps a new start from overlapping it.
void PaneController::stop() {
    const bool split = isRunning_ || isBusy_;
    if (split && Trace::enabled()) Trace::log("split stop");
    wanted_.reset();
    applyWanted_ = false;
    // Invalidates a suspended start or re-application, and the settle timers set before this stop.
    ++generation_;
    // Before the desktop changes back, which some window managers answer at once.
    if (split) places_.leaving(platform_.windowMoves());
    teardown();
    if (split) putWindowsBack();
    setRunning(false);
    setPhysical(PhysicalDisplay::detect(platform_.display()));
}

void PaneController::settleWindowsLater() {
    // Positions are recorded only if the same split still stands idle when the timer fires. A
    // re-application under way at that moment schedules its own recording when it succeeds.
    platform_.app().mainLoop().after(kWindowsSettle, [this, alive = alive_, generation = generation_] {
        if (*alive && generation_ == generation && isRunning_ && !isBusy_)
            places_.settled(platform_.windowMoves());
    });
}

void PaneController::putWindowsBack() {
    // The new number retires a watch left by an earlier stop, so two watches do not move the same
    // windows.
    const std::uint64_t watch = ++putBackWatch_;
    if (!places_.pending()) {
        finishPutBack();
        return;
    }
    // The desktop changes back once the current work is done, and the window manager
    // moves windows as it does: they are moved back once they have stopped moving.
    platform_.app().mainLoop().after(kPutBackPoll, [this, alive = alive_, watch] {
        if (*alive) watchPutBack(watch, kPutBackPoll, {});
    });
}

void PaneController::watchPutBack(std::uint64_t watch, double elapsed,
                                  std::map<std::uint64_t, Point> previous) {
    // A retired watch leaves without calling the waiting callbacks; they stay in the list for the
    // newer watch.
    if (watch != putBackWatch_) return;
    if (!places_.pending()) {  // a new split began meanwhile
        finishPutBack();
        return;
    }
    WindowMoves& moves = platform_.windowMoves();
    std::map<std::uint64_t, Point> now = places_.pickedNow(moves);
    // Looks come at about 0.1, 0.2 and 0.3 seconds, and the third is the first that may act, if
    // nothing moved since the second. A desktop that keeps moving is given up on after about two
    // seconds and the windows are moved anyway.
    if ((elapsed >= 3 * kPutBackPoll && now == previous) || elapsed >= kPutBackLimit) {
        DisplayServices& display = platform_.display();
        // Read now rather than at the stop, so that positions are judged against the displays left
        // once the desktop has changed back.
        const std::vector<DisplayId> displays = display.onlineDisplays();
        places_.putBack(moves, [&](Point p) {
            return std::any_of(displays.begin(), displays.end(),
                               [&](DisplayId id) { return display.bounds(id).contains(p); });
        });
        finishPutBack();
        return;
    }
    platform_.app().mainLoop().after(kPutBackPoll,
                                     [this, alive = alive_, watch, elapsed, now = std::move(now)] {
                                         if (*alive) watchPutBack(watch, elapsed + kPutBackPoll, now);
                                     });
}

void PaneController::finishPutBack() {
    // Moved out before the calls, so a callback that registers another does not alter the list
    // being walked.
    auto done = std::move(putBackDone_);
    putBackDone_.clear();
    for (auto& d : done) d();
}

// With nothing pending the callback runs inside this call, before it returns.
void PaneController::whenWindowsPutBack(std::function<void()> done) {
    if (!places_.pending()) {
        done();
        return;
    }
    putBackDone_.push_back(std::move(done));
}

void PaneController::toggle() {
    // A start under way already answers a toggle that asks for one.
    if (!wanted_ && isBusy_ && !isRunning_) return;
    // The latest request counts, not the present state: on a running split one toggle asks for a
    // stop, and a second before the loop runs turns that into a start.
    wanted_ = !wanted_.value_or(isRunning_);
    queueDrive();
}

void PaneController::requestStart() {
    wanted_ = true;
    queueDrive();
}

void PaneController::requestApply() {
    applyWanted_ = true;
    queueDrive();
}

void PaneController::queueDrive() {
    // Any number of requests before the loop runs share one queued call.
    if (driveQueued_) return;
    driveQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered first, so that a request made while drive() runs can queue another call.
            driveQueued_ = false;
            drive();
        },
        Qt::QueuedConnection);
}

void PaneController::drive() {
    // An empty optional equals neither false nor true, so with no request both comparisons fail.
    // Testing wanted_ alone would tell whether it is set, not what was asked.
    if (wanted_ == false) {
        // A stop overtakes what runs, as the user's stop does.
        if (isRunning_ || isBusy_) {
            stop();
        } else {
            wanted_.reset();
            applyWanted_ = false;
        }
        return;
    }
    // The busy flag's fall calls again.
    if (isBusy_) return;
    if (wanted_ == true) {
        wanted_.reset();
        // A start takes the layout in force: nothing is left to apply.
        applyWanted_ = false;
        // The task runs on by itself; its result is reported through the state.
        if (!isRunning_) auto task = start();
        return;
    }
    if (applyWanted_) {
        // Lowered before the work begins, so a request arriving during the re-application is
        // remembered and picked up when the busy flag falls.
        applyWanted_ = false;
        if (isRunning_ && !(applied_ && *applied_ == layout_)) auto task = apply();
    }
}

void PaneController::gatherWindows() {
    if (!isRunning_ || !physical_ || panes_.empty()) return;
    // The monitor of a direct split shows every pane: no window is hidden on it.
    if (splitKind_ == SplitKind::Direct) return;
    // The same choice of pane as arranged() makes for the pointer, so windows gather where new
    // ones are expected.
    const auto& target = panes_[targetPane(panes_.size())];
    WindowGatherer::gather(physical_->id, target->displayId(), platform_);
}

bool PaneController::canGatherWindows() const { return WindowGatherer::offered(platform_); }

void queueOnMain(PaneController& controller, QCoro::Task<void> (PaneController::*operation)()) {
    // These two are recognised by their address and become flags, which coalesce; another
    // operation is queued as a call of its own.
    if (operation == &PaneController::start) return controller.requestStart();
    if (operation == &PaneController::apply) return controller.requestApply();
    QMetaObject::invokeMethod(
        &controller, [&controller, operation] { (controller.*operation)(); }, Qt::QueuedConnection);
}

bool PaneController::hides(Point p) const {
    return isRunning_ && splitKind_ == SplitKind::Composited && physical_ &&
           platform_.display().bounds(physical_->id).contains(p);
}

void PaneController::abandon() {
    // The stop already released the split; whatever the compositor built after it goes
    // too. No other operation can have begun meanwhile, since isBusy was still set.
    teardown();
    setBusy(false);
}

// Can be repeated without harm, as happens when a stop is followed by abandon(). The observer goes
// first so that no refit reaches a compositor being torn down, and the panes go after the cursor
// router and compositor that work with them. The running and busy flags are left to the callers.
void PaneController::teardown() {
    platform_.app().notices().withdraw(kNarrowPanesNotice);
    if (screenObserver_) platform_.screenChanges().removeObserver(*screenObserver_);
    screenObserver_.reset();
    cursor_->stop();
    compositor_->tearDown();
    panes_.clear();
}

}  // namespace vistrel
