#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// One trace file: lines of the monotonic time in seconds as "%.4f ", the message
// unchanged and a line feed. Lines are appended; the file is opened (made when it is
// not there) by the first log call, not before; when it cannot be opened, lines are
// dropped silently.
// Trace below keeps the process's one instance; tests make their own.
class TraceLog {
public:
    using Clock = std::function<double()>;

    // `clock` gives monotonic seconds; by default the steady clock.
    explicit TraceLog(std::optional<std::string> path, Clock clock = {});
    ~TraceLog();

    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    const std::optional<std::string>& path() const { return path_; }
    // Callable from any thread; never fails. Each line is written whole, one at a time.
    void log(std::string_view message);

    // The line for `message` at `seconds`.
    static std::string formatLine(double seconds, std::string_view message);

private:
    std::optional<std::string> path_;
    Clock clock_;
    std::mutex lock_;
    bool opened_ = false;  // guarded by lock_
    int fd_ = -1;          // guarded by lock_
};

// The process-wide trace log, on when VISTREL_TRACE names a file.
class Trace {
public:
    // The value of VISTREL_TRACE, read once; present (even empty) means enabled, whether
    // or not the file can be opened.
    static const std::optional<std::string>& path();
    static bool enabled() { return path().has_value(); }
    // Callable from any thread; never fails. The file is opened at the first call.
    static void log(std::string_view message);

    // Monotonic seconds, the clock of every trace line.
    static double now();
};

}  // namespace vistrel
