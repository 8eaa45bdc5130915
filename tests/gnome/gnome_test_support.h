#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QImage>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "gnome_session_fixture.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/pipewire_consumer.h"
#include "qt_printers.h"

namespace vistrel::testing {

// A connection of this test process to the session's bus, under a name of its own.
inline QDBusConnection connectTo(const GnomeSession& session) {
    static int n = 0;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(session.busAddress()),
                                                        QStringLiteral("vistrel-test-%1").arg(++n));
    if (!bus.isConnected()) {
        throw std::runtime_error("cannot reach the session bus");
    }
    return bus;
}

// The value of a result, or the test fails with mutter's reason.
template <class T>
T take(gnome::MutterResult<T>&& result) {
    if (auto* error = std::get_if<gnome::MutterError>(&result)) {
        throw std::runtime_error(error->description.toStdString());
    }
    return std::move(std::get<T>(result));
}

inline void expectOk(const gnome::MutterStatus& status) {
    if (status) {
        throw std::runtime_error(status->description.toStdString());
    }
}

inline gnome::DisplayState stateOf(gnome::DisplayConfig& displays) { return take(displays.currentState()); }

// Runs the event loop until `done` holds or `timeout` passes; answers `done()`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Keeps what a consumer's frame handler saw, for the test thread to look at.
class FrameCollector {
public:
    gnome::PipeWireConsumer::FrameHandler handler() {
        return [this](const gnome::PipeWireFrame& frame) { take(frame); };
    }
    int complete() const { return complete_; }
    int all() const { return all_; }
    int idle() const { return idle_; }
    QImage lastPicture() const {
        std::lock_guard lock(lock_);
        return picture_;
    }
    std::optional<QPoint> lastCursor() const {
        std::lock_guard lock(lock_);
        return cursor_;
    }

private:
    void take(const gnome::PipeWireFrame& frame) {
        std::lock_guard lock(lock_);
        ++all_;
        idle_ += frame.status == gnome::FrameStatus::Idle ? 1 : 0;
        if (frame.cursor) {
            cursor_ = frame.cursor;
        }
        if (frame.status == gnome::FrameStatus::Complete) {
            // BGRx in memory is Qt's RGB32 on a little-endian machine.
            picture_ = QImage(frame.pixels, frame.size.width(), frame.size.height(), frame.stride,
                              QImage::Format_RGB32)
                           .copy();
            ++complete_;
        }
    }

    mutable std::mutex lock_;
    QImage picture_;
    std::optional<QPoint> cursor_;
    std::atomic<int> complete_{0};
    std::atomic<int> all_{0};
    std::atomic<int> idle_{0};
};

}  // namespace vistrel::testing

namespace vistrel::testing {

// The layout in one line, for failure messages and the log of what mutter did.
inline std::string describe(const gnome::DisplayState& state) {
    std::string text;
    for (const auto& l : state.logicalMonitors) {
        for (const auto& m : l.monitors) {
            const QRect r = state.geometryOf(m.connector);
            text += m.connector.toStdString() + "@" + std::to_string(r.x()) + "," + std::to_string(r.y()) +
                    " " + std::to_string(r.width()) + "x" + std::to_string(r.height()) +
                    (l.primary ? "*" : "") + (l.scale != 1 ? " scale " + std::to_string(l.scale) : "") + "; ";
        }
    }
    return text;
}

}  // namespace vistrel::testing
