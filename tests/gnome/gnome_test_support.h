#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QImage>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "child_process.h"
#include "gnome_session_fixture.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/pipewire_consumer.h"
#include "qt_printers.h"
#include "waits.h"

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
T take(Result<T>&& result) {
    if (!result) {
        throw std::runtime_error(result.error().text);
    }
    return std::move(*result);
}

inline void expectOk(const Status& status) {
    if (!status) {
        throw std::runtime_error(status.error().text);
    }
}

inline gnome::DisplayState stateOf(gnome::DisplayConfig& displays) { return take(displays.currentState()); }

// A field in kB of a process's file under /proc (such as "VmRSS:" of "status"), in MB;
// 0 once the process is gone.
inline double procMB(pid_t pid, const char* file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024;
    }
    return 0;
}

// A process's resident memory, in MB.
inline double rssMB(pid_t pid) { return procMB(pid, "status", "VmRSS:"); }

// The part of it that is anonymous (heap and private maps: no file, no shared memory).
inline double anonymousMB(pid_t pid) { return procMB(pid, "smaps_rollup", "Anonymous:"); }

// The memory the machine has left, in MB.
inline double availableMB() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) == 0) return std::stod(line.substr(13)) / 1024;
    }
    return 0;
}

// A client of the session in a process of its own (a Wayland client on its display),
// stopped by its pid at the end. Its output is read a line at a time, its input written.
class Client {
public:
    Client(const GnomeSession& session, std::vector<std::string> argv,
           std::vector<std::string> extraEnvironment = {}) {
        std::vector<std::string> env = session.clientEnvironment();
        env.push_back("QT_QPA_PLATFORM=wayland");
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
        const std::string log = session.directory() + "/client-" + std::to_string(++count()) + ".log";
        // Its standard error goes to the log, its output to this process.
        client_ = ChildProcess({.argv = std::move(argv),
                                .environment = std::move(env),
                                .output = log,
                                .input = in[0],
                                .descriptors = {{out[1], 1}}});
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
        log_ = log;
    }
    ~Client() {
        ::close(out_);
        ::close(in_);
        client_.stop();
    }
    pid_t pid() const { return client_.pid(); }
    const std::string& log() const { return log_; }
    // The next line the client prints, or what came of it within `timeout`.
    std::string line(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        pollfd p{out_, POLLIN, 0};
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            if (::poll(&p, 1, 20) > 0) {
                if (::read(out_, &c, 1) != 1) break;
                if (c == '\n') return text;
                text += c;
            }
        }
        return text;
    }
    void send(const std::string& text) {
        const std::string l = text + "\n";
        if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
            throw std::runtime_error("the client does not read its input");
        }
    }
    // Ends it with `signal` and waits for it.
    void kill(int signal) {
        client_.signal(signal);
        client_.wait();
    }
    // Waits for it to end by itself: its exit status, or nothing when it ran on past
    // `timeout` or was ended by a signal.
    std::optional<int> exitStatus(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        if (!waitUntil([&] { return !client_.running(); }, timeout)) return std::nullopt;
        const std::optional<int> status = client_.wait(std::chrono::milliseconds(0));
        return status && *status < 128 ? status : std::nullopt;  // 128 + a signal's number
    }

private:
    static int& count() {
        static int n = 0;
        return n;
    }
    ChildProcess client_;
    int out_ = -1;
    int in_ = -1;
    std::string log_;
};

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

// Where mutter tells a screen cast of one monitor the pointer is, in the monitor's pixels
// (frames.lastCursor()).
struct PointerWatch {
    std::unique_ptr<gnome::ScreenCastSession> cast;
    FrameCollector frames;
    std::unique_ptr<gnome::PipeWireConsumer> consumer;
};
inline std::unique_ptr<PointerWatch> watchPointer(QDBusConnection bus, const QString& connector) {
    auto w = std::make_unique<PointerWatch>();
    w->cast = take(gnome::ScreenCastSession::create(std::move(bus)));
    gnome::ScreenCastStream* stream = take(w->cast->recordMonitor(connector, gnome::CursorMode::Metadata));
    expectOk(w->cast->start());
    if (!waitUntil([&] { return stream->nodeId().has_value(); })) throw std::runtime_error("no stream");
    w->consumer = std::make_unique<gnome::PipeWireConsumer>(w->frames.handler());
    expectOk(w->consumer->connectTo(*stream->nodeId(), {}));
    return w;
}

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
