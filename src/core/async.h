#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/system_services.h"

namespace vistrel {

// Runs `work` on the main thread from any thread, as a queued call of the event loop.
inline void postToMain(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// An awaitable over a platform operation that reports its result once, through a
// completion called on any thread; the awaiting coroutine resumes on the main thread.
//   auto content = co_await completionOf<Result<CapturableContent>>(
//       [&](auto done) { capture.capturableContent(ContentQuery{}, done); });
template <class T>
class CompletionAwaiter {
public:
    using Starter = std::function<void(std::function<void(T)>)>;
    explicit CompletionAwaiter(Starter start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto slot = result_;
        start_([slot, handle](T value) mutable {
            slot->value = std::move(value);
            slot->ready.store(true, std::memory_order_release);
            postToMain([handle] { handle.resume(); });
        });
    }
    T await_resume() {
        result_->ready.load(std::memory_order_acquire);
        return std::move(*result_->value);
    }

private:
    // The result crosses threads through `ready`, a hand-off of its own that the
    // thread sanitizer sees, whatever carries the resumption.
    struct Slot {
        std::optional<T> value;
        std::atomic<bool> ready{false};
    };
    Starter start_;
    std::shared_ptr<Slot> result_ = std::make_shared<Slot>();
};

template <class T>
CompletionAwaiter<T> completionOf(typename CompletionAwaiter<T>::Starter start) {
    return CompletionAwaiter<T>(std::move(start));
}

// Suspends the coroutine for `seconds` of the main loop's clock without blocking the
// main thread.
class SleepAwaiter {
public:
    SleepAwaiter(MainLoop& loop, double seconds) : loop_(loop), seconds_(seconds) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        loop_.after(seconds_, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    MainLoop& loop_;
    double seconds_;
};

// Suspends the coroutine until `source` emits `signal`, `source` is destroyed, or
// `timeout` passes, whichever comes first; resumes on the main thread. A signal that
// fires again, or together with the timeout, resumes nothing: the state the queued calls
// share outlives the awaiter, which QCoro's own timed signal wait does not ensure.
template <class T, class Signal>
class SignalOrTimeoutAwaiter {
public:
    SignalOrTimeoutAwaiter(T* source, Signal signal, std::chrono::milliseconds timeout)
        : source_(source), signal_(signal), timeout_(timeout) {}

    bool await_ready() const noexcept { return source_.isNull(); }
    void await_suspend(std::coroutine_handle<> handle) {
        auto state = std::make_shared<State>();
        state->handle = handle;
        auto finish = [state] {
            if (state->done) return;
            state->done = true;
            QObject::disconnect(state->fired);
            QObject::disconnect(state->gone);
            state->handle.resume();
        };
        state->fired = QObject::connect(
            source_.data(), signal_, source_.data(), [finish](auto&&...) { finish(); }, Qt::QueuedConnection);
        state->gone = QObject::connect(source_.data(), &QObject::destroyed, QCoreApplication::instance(),
                                       finish, Qt::QueuedConnection);
        QTimer::singleShot(timeout_, QCoreApplication::instance(), finish);
    }
    void await_resume() const noexcept {}

private:
    struct State {
        std::coroutine_handle<> handle;
        bool done = false;
        QMetaObject::Connection fired;
        QMetaObject::Connection gone;
    };
    QPointer<T> source_;
    Signal signal_;
    std::chrono::milliseconds timeout_;
};

template <class T, class Signal>
SignalOrTimeoutAwaiter<T, Signal> signalOrTimeout(T* source, Signal signal,
                                                  std::chrono::milliseconds timeout) {
    return SignalOrTimeoutAwaiter<T, Signal>(source, signal, timeout);
}

inline SleepAwaiter sleepFor(MainLoop& loop, double seconds) { return SleepAwaiter(loop, seconds); }

}  // namespace vistrel
