/*
 * Runs timers on a virtual clock by detecting when the Qt event loop has nothing left to do.
 * schedule() files work under its deadline and posts a probe event; when the probe reaches Driver,
 * probeDelivered() either fires the earliest timer or just asks for another probe. The shared
 * state sits behind mutex_, which is not recursive, so it is released before work runs or another
 * locking method is called.
 */
#include "platform/sim/sim_main_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace vistrel {

namespace {

QEvent::Type probeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

// Watches the main thread's event delivery and carries the idle probe: a posted event
// of the lowest priority. When the probe arrives and no other event was delivered
// since it was posted, every event posted before it has been handled: the loop is idle.
class SimMainLoop::Driver : public QObject {
public:
    explicit Driver(SimMainLoop& loop) : loop_(loop) {}

    void installFilter() {
        // Does nothing until an application object exists; schedule() tries again through
        // ensureFilter(), so the loop may be constructed before the QCoreApplication.
        if (filtering_ || !QCoreApplication::instance()) return;
        QCoreApplication::instance()->installEventFilter(this);
        filtering_ = true;
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // The probe itself is left out: counting it would change activity_ on its own arrival, and
        // the loop would never look idle.
        if (event->type() != probeType()) loop_.activity_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

protected:
    void customEvent(QEvent* event) override {
        if (event->type() == probeType()) loop_.probeDelivered();
    }

private:
    SimMainLoop& loop_;
    bool filtering_ = false;
};

SimMainLoop::SimMainLoop()
    : mainThread_(std::this_thread::get_id()), driver_(std::make_unique<Driver>(*this)) {
    driver_->installFilter();
}

SimMainLoop::~SimMainLoop() = default;

double SimMainLoop::now() {
    std::lock_guard guard(mutex_);
    return now_;
}

void SimMainLoop::ensureFilter() {
    if (isMainThread()) driver_->installFilter();
}

SimMainLoop::TimerId SimMainLoop::schedule(double deadline, std::function<void()> work) {
    TimerId id;
    {
        std::lock_guard guard(mutex_);
        if (!(deadline >= now_)) deadline = now_;  // also NaN
        // The sequence number keeps keys unique and breaks ties: two timers at 2.0 numbered 7 and
        // 8 both stay in the map, and 7 fires first.
        id = {deadline, nextSequence_++};
        timers_.emplace(id, std::move(work));
    }
    ensureFilter();
    requestProbe();
    return id;
}

void SimMainLoop::cancel(TimerId id) {
    std::lock_guard guard(mutex_);
    timers_.erase(id);
}

void SimMainLoop::after(double seconds, std::function<void()> work) {
    double deadline;
    {
        std::lock_guard guard(mutex_);
        deadline = seconds > 0 ? now_ + seconds : now_;
    }
    schedule(deadline, std::move(work));
}

void SimMainLoop::runFor(double seconds) {
    if (!isMainThread()) throw std::logic_error("SimMainLoop::runFor called off the main thread");
    if (!QCoreApplication::instance()) throw std::logic_error("SimMainLoop::runFor needs a QCoreApplication");
    QEventLoop loop;
    bool finished = false;
    // With the clock at 2 and seconds at 0.5, this timer is due at 2.5, behind timers already
    // filed for 2.5. The callback refers to locals of this frame, so it must not stay scheduled
    // after the return.
    const TimerId id = schedule(now() + (seconds > 0 ? seconds : 0.0), [&] {
        finished = true;
        loop.quit();
    });
    loop.exec();
    // Left early only when the application quits all its loops.
    if (!finished) cancel(id);
}

void SimMainLoop::post(std::function<void()> work) {
    // driver_ is the context object: the call runs on its thread, and destroying it discards calls
    // still queued.
    QMetaObject::invokeMethod(driver_.get(), std::move(work), Qt::QueuedConnection);
}

std::size_t SimMainLoop::pendingTimers() const {
    std::lock_guard guard(mutex_);
    return timers_.size();
}

std::optional<double> SimMainLoop::nextDeadline() const {
    std::lock_guard guard(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

std::uint64_t SimMainLoop::timersFired() const {
    std::lock_guard guard(mutex_);
    return fired_;
}

void SimMainLoop::requestProbe() {
    {
        std::lock_guard guard(mutex_);
        // At most one probe is in flight, and none without timers, so an idle loop can sleep.
        if (probePending_ || timers_.empty()) return;
        probePending_ = true;
        probeBaseline_ = activity_.load(std::memory_order_relaxed);
    }
    QCoreApplication::postEvent(driver_.get(), new QEvent(probeType()), INT_MIN);
}

void SimMainLoop::probeDelivered() {
    std::function<void()> work;
    {
        std::lock_guard guard(mutex_);
        probePending_ = false;
        if (timers_.empty()) return;
        // Suppose the baseline is 10 and a queued call raises activity_ to 11 before the probe
        // arrives: nothing fires, and the next probe starts from 11.
        if (activity_.load(std::memory_order_relaxed) == probeBaseline_) {
            auto first = timers_.begin();
            if (first->first.first > now_) now_ = first->first.first;
            work = std::move(first->second);
            timers_.erase(first);
            ++fired_;
        }
    }
    // The timer is already erased and probePending_ cleared, so the work may schedule, cancel or
    // enter a nested runFor(), which needs a probe of its own.
    if (work) work();
    requestProbe();
}

}  // namespace vistrel
