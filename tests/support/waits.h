#pragma once

// Waiting in tests: on a condition, polled, with a generous limit, never for a fixed time.
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>

namespace vistrel::testing {

// Polls `condition` until it holds or `limit` passes, and answers whether it held (asking
// a last time at the limit). Between polls it runs this thread's Qt events, so that a
// reply or a completion queued to this thread can make the condition true.
template <class F>
bool waitUntil(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace vistrel::testing
