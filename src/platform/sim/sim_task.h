#pragma once

#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/sim/sim_main_loop.h"

namespace vistrel {

// Thrown by runToCompletion when the task has not finished within its virtual budget.
struct SimTaskTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace sim_detail {

template <class T>
struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    QEventLoop* loop = nullptr;
};

template <class T>
QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value.emplace(true);
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) outcome->loop->quit();
}

}  // namespace sim_detail

// Runs `task` on the main thread's event loop, on the simulated clock, until it
// finishes; returns its value or rethrows what it threw. Virtual timers fire as the
// loop goes idle (see SimMainLoop), so waits inside the task cost no real time. When
// the task is still running after `limitSeconds` of virtual time, throws
// SimTaskTimeout (the task is left to finish or be dropped on its own).
template <class T>
T runToCompletion(SimMainLoop& loop, QCoro::Task<T> task, double limitSeconds = 3600) {
    auto outcome = std::make_shared<sim_detail::TaskOutcome<T>>();
    QEventLoop events;
    outcome->loop = &events;
    auto watcher = sim_detail::watch<T>(std::move(task), outcome);
    bool timedOut = false;
    if (!outcome->done) {
        const auto timer = loop.schedule(loop.now() + limitSeconds, [&] {
            timedOut = true;
            events.quit();
        });
        events.exec();
        if (!timedOut) loop.cancel(timer);
    }
    outcome->loop = nullptr;
    if (!outcome->done) {
        throw SimTaskTimeout("the task did not finish within " + std::to_string(limitSeconds) +
                             " virtual seconds");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace vistrel
