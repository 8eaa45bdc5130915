#include "controller/pane_controller.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <exception>
#include <utility>

#include "compositor/compositor.h"
#include "core/console.h"
#include "cursor/cursor_router.h"
#include "display/display_arranger.h"
#include "display/virtual_pane.h"
#include "model/layout.h"
#include "windows/window_gatherer.h"

namespace vistrel {

namespace {

const std::string kLayoutRefused = "This layout cannot be used: ";

// "Pane 1", "Panes 1 and 3", "Panes 1, 2 and 3".
std::string paneList(const std::vector<std::int64_t>& numbers) {
    std::string text = numbers.size() == 1 ? "Pane " : "Panes ";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

}  // namespace

PaneController::PaneController(Platform& platform, QObject* parent)
    : QObject(parent),
      platform_(platform),
      physical_(PhysicalDisplay::detect(platform.display())),
      compositor_(std::make_shared<Compositor>(platform)),
      cursor_(std::make_shared<CursorRouter>(platform)) {
    platform_.display().setNoticeHandler([this](const DisplayNotice& notice) { onNotice(notice); });
    // Notices may be posted on any thread; the signal is emitted on the main thread.
    platform.notices().setObserver([self = QPointer<PaneController>(this)] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) emit self->noticesChanged();
            },
            Qt::QueuedConnection);
    });
    const Layout::Stored stored = Layout::read(platform.preferences());
    layout_ = stored.layout;
    if (stored.damage) {
        // Kept before any save can overwrite it, and said once.
        const PreferencesStore::Copy copy = platform.preferences().keepCopy();
        platform.notices().post(
            kPreferencesNotice,
            "The stored layout could not be used (" + *stored.damage +
                "), so the default layout is in use; " +
                (copy.where ? "the damaged preferences were kept as " + *copy.where + "."
                            : "no copy of them could be kept (" + copy.error.value_or("unknown") + ")."));
    }
}

PaneController::~PaneController() {
    platform_.display().setNoticeHandler({});
    platform_.notices().setObserver(nullptr);
    *alive_ = false;
    teardown();
}

void PaneController::setLayout(const Layout& layout) {
    layout_ = layout;
    if (const std::optional<std::string> failure = layout_.save(platform_.preferences())) {
        platform_.notices().post(kPreferencesNotice, "The layout could not be saved (" + *failure +
                                                         "); it holds until Vistrel quits.");
    } else {
        platform_.notices().withdraw(kPreferencesNotice);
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
}

void PaneController::setLastError(const std::optional<std::string>& error) {
    lastError_ = error;
    emit lastErrorChanged();
}

void PaneController::onNotice(const DisplayNotice& notice) {
    // A split that lost what it stands on stops as the user would stop it.
    if (notice.endsSplit && (isRunning_ || isBusy_)) stop();
    fail(notice.message);
}

void PaneController::fail(const std::string& message) {
    setLastError(message);
    reportToConsole(platform_.console(), message);
}

void PaneController::noteNarrowPanes(const std::vector<PaneSpec>& specs, const PhysicalDisplay& physical) {
    std::vector<std::int64_t> narrow;
    for (const PaneSpec& spec : specs) {
        if (spec.pointWidth <= kNarrowPanePoints) narrow.push_back(spec.index + 1);
    }
    if (narrow.empty()) {
        platform_.notices().withdraw(kNarrowPanesNotice);
        return;
    }
    const bool one = narrow.size() == 1;
    platform_.notices().post(kNarrowPanesNotice,
                             paneList(narrow) + (one ? " is " : " are ") + std::to_string(kNarrowPanePoints) +
                                 " points wide or less on this " + std::to_string(physical.pixelWidth) +
                                 "-pixel monitor, too narrow for many windows; two panes, or wider ones, "
                                 "give them more room.");
}

std::optional<std::string> PaneController::textSizeRefusal(const Layout& layout, const PhysicalDisplay& p) {
    const auto sizes = platform_.display().paneTextSizes(p.id);
    if (!sizes || layout.looksLikeHeight <= 0) return std::nullopt;
    const std::int64_t height = layout.panes(p).front().pointHeight;
    if (std::find(sizes->heights.begin(), sizes->heights.end(), height) != sizes->heights.end())
        return std::nullopt;
    std::string offered;
    for (const std::int64_t h : sizes->heights) offered += (offered.empty() ? "" : ", ") + std::to_string(h);
    return "Vistrel cannot make the panes look like " + std::to_string(height) +
           " points high: " + sizes->why + ". Text sizes that work here: " + offered + ".";
}

double PaneController::rateFor(const PhysicalDisplay& physical) const {
    return physical.maxRefresh < layout_.refreshRate ? physical.maxRefresh : layout_.refreshRate;
}

QCoro::Task<void> PaneController::start() {
    if (isRunning_ || isBusy_) co_return;
    setLastError(std::nullopt);
    setPhysical(PhysicalDisplay::detect(platform_.display()));
    if (!physical_) {
        fail("No external monitor found.");
        co_return;
    }
    const PhysicalDisplay p = *physical_;
    const Layout applying = layout_;
    if (const auto refusal = platform_.display().splitRefusal()) {
        if (!refusal->overridable) {
            fail(refusal->message);
            co_return;
        }
        if (!anyWindowManager_) {
            fail(refusal->message + " Start Vistrel with --any-window-manager to split anyway.");
            co_return;
        }
    }
    if (Permission& capture = platform_.screenCapturePermission(); !usable(capture.access())) {
        capture.request();
        fail(platform_.texts().screenRecordingDenied);
        co_return;
    }
    // A layout the platform cannot take is refused before any display is made.
    if (const auto problem = validateLayout(layout_, p)) {
        fail(kLayoutRefused + *problem);
        co_return;
    }
    if (const auto refused = textSizeRefusal(layout_, p)) {
        fail(*refused);
        co_return;
    }

    setBusy(true);
    const std::uint64_t generation = generation_;

    const std::vector<PaneSpec> specs = layout_.panes(p);
    const double rate = rateFor(p);
    std::vector<std::shared_ptr<VirtualPane>> created;
    for (const PaneSpec& spec : specs) {
        if (auto pane = VirtualPane::create(platform_, spec, p, rate)) created.push_back(std::move(pane));
    }
    panes_ = std::move(created);
    if (panes_.size() < specs.size()) {
        panes_.clear();
        // A refusal the platform gave its own reason for (naming who refused) stands.
        if (!lastError_) fail(platform_.texts().virtualDisplaysRefused);
        setBusy(false);
        co_return;
    }

    const ShowOutcome shown = co_await arrangeAndShow(p, rate, generation);
    if (shown.ended) co_return;
    if (shown.failure) {
        teardown();
        fail("Could not show panes: " + *shown.failure);
        setBusy(false);
        co_return;
    }

    if (splitKind_ == SplitKind::Composited) cursor_->start(p.id, panes_, p.pixelWidth, compositor_);
    applied_ = applying;
    noteNarrowPanes(specs, p);
    setRunning(true);
    QPointer<PaneController> self(this);
    screenObserver_ = platform_.screenChanges().addObserver([self, p] {
        if (self && self->splitKind_ == SplitKind::Composited) self->compositor_->refit(p.id);
    });
    gatherWindows();
    setBusy(false);
}

QCoro::Task<void> PaneController::apply() {
    if (!isRunning_ || !physical_ || isBusy_) co_return;
    const PhysicalDisplay p = *physical_;
    const Layout applying = layout_;
    // Refused before anything is touched: the running split stays as it is.
    if (const auto problem = validateLayout(layout_, p)) {
        fail(kLayoutRefused + *problem);
        co_return;
    }
    if (const auto refused = textSizeRefusal(layout_, p)) {
        fail(*refused);
        co_return;
    }

    setBusy(true);
    const std::uint64_t generation = generation_;

    const std::vector<PaneSpec> specs = layout_.panes(p);
    const double rate = rateFor(p);
    compositor_->tearDown();
    cursor_->stop();
    if (panes_.size() > specs.size()) panes_.resize(specs.size());
    std::vector<std::int64_t> keptOldSize;
    std::vector<std::int64_t> notCreated;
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
    if (shown.failure) {
        teardown();
        setRunning(false);
        setPhysical(PhysicalDisplay::detect(platform_.display()));
        fail("Could not re-apply layout: " + *shown.failure);
        setBusy(false);
        co_return;
    }

    if (splitKind_ == SplitKind::Composited) cursor_->start(p.id, panes_, p.pixelWidth, compositor_);
    applied_ = applying;
    noteNarrowPanes(specs, p);
    emit layoutChanged();
    // The split goes on with what it has; the user is told what did not take.
    std::string shortfall;
    if (!keptOldSize.empty())
        shortfall = paneList(keptOldSize) + " refused the new size and kept the old one.";
    if (!notCreated.empty()) {
        if (!shortfall.empty()) shortfall += ' ';
        shortfall += "Could not create " + paneList(notCreated) + "; the split goes on with " +
                     std::to_string(panes_.size()) + (panes_.size() == 1 ? " pane." : " panes.");
    }
    if (!shortfall.empty()) fail(shortfall);
    setBusy(false);
}

QCoro::Task<PaneController::ShowOutcome> PaneController::arrangeAndShow(PhysicalDisplay p, double rate,
                                                                        std::uint64_t generation) {
    static const ShowOutcome kEnded{true, std::nullopt};
    const auto alive = alive_;
    const auto compositor = compositor_;  // kept through the wait, even if the controller goes
    const SplitKind kind = DisplayArranger::arrange(panes_, p.id, platform_);
    if (!*alive) co_return kEnded;
    if (generation_ != generation) {
        abandon();
        co_return kEnded;
    }
    splitKind_ = kind;
    // The physical monitor shows a direct split's panes itself: nothing to composite.
    if (kind == SplitKind::Direct) co_return ShowOutcome{};

    std::optional<std::string> failure;
    try {
        co_await compositor->show(p.id, panes_, p.pixelWidth, rate);
    } catch (const std::exception& error) {
        // A PaneError's text is its message; a capture failure's is the service's.
        failure = error.what();
    }
    if (!*alive) co_return kEnded;
    if (generation_ != generation) {
        abandon();
        co_return kEnded;
    }
    co_return ShowOutcome{false, failure};
}

void PaneController::stop() {
    ++generation_;
    teardown();
    setRunning(false);
    setPhysical(PhysicalDisplay::detect(platform_.display()));
}

void PaneController::toggle() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isRunning_) {
                stop();
            } else {
                // The task runs on by itself; its result is reported through the state.
                auto task = start();
            }
        },
        Qt::QueuedConnection);
}

void PaneController::gatherWindows() {
    if (!isRunning_ || !physical_ || panes_.empty()) return;
    // The monitor of a direct split shows every pane: no window is hidden on it.
    if (splitKind_ == SplitKind::Direct) return;
    const auto& target = panes_[targetPane(panes_.size())];
    WindowGatherer::gather(physical_->id, target->displayId(), platform_);
}

bool PaneController::canGatherWindows() const { return WindowGatherer::offered(platform_); }

void queueOnMain(PaneController& controller, QCoro::Task<void> (PaneController::*operation)()) {
    QMetaObject::invokeMethod(
        &controller, [&controller, operation] { (controller.*operation)(); }, Qt::QueuedConnection);
}

bool PaneController::hides(Point p) const {
    return isRunning_ && splitKind_ == SplitKind::Composited && physical_ &&
           platform_.display().bounds(physical_->id).contains(p);
}

void PaneController::gatherWindowsForUser() {
    WindowGatherer::askForPermission(platform_);
    gatherWindows();
}

void PaneController::abandon() {
    // The stop already released the split; whatever the compositor built after it goes
    // too. No other operation can have begun meanwhile, since isBusy was still set.
    teardown();
    setBusy(false);
}

void PaneController::teardown() {
    platform_.notices().withdraw(kNarrowPanesNotice);
    if (screenObserver_) platform_.screenChanges().removeObserver(*screenObserver_);
    screenObserver_.reset();
    cursor_->stop();
    compositor_->tearDown();
    panes_.clear();
}

}  // namespace vistrel
