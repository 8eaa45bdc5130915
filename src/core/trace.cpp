#include "core/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace vistrel {

TraceLog::TraceLog(std::optional<std::string> path, Clock clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : Clock(&Trace::now)) {}

TraceLog::~TraceLog() {
    if (fd_ >= 0) ::close(fd_);
}

std::string TraceLog::formatLine(double seconds, std::string_view message) {
    // "%.4f " without the locale's decimal separator, which the application may have
    // set: the largest double needs 309 digits before the point.
    char prefix[400];
    const auto end = std::to_chars(prefix, prefix + sizeof prefix, seconds, std::chars_format::fixed, 4).ptr;
    std::string line(prefix, end);
    line.push_back(' ');
    line.append(message);
    line.push_back('\n');
    return line;
}

void TraceLog::log(std::string_view message) {
    // The time is taken before the lock, so lines of different threads may appear with
    // their times slightly out of order.
    const std::string line = formatLine(clock_(), message);
    std::lock_guard guard(lock_);
    if (!opened_) {
        opened_ = true;
        if (path_) fd_ = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    }
    if (fd_ < 0) return;
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // write errors are not reported
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

namespace {

TraceLog& processLog() {
    // Never destroyed: threads may still trace while the process exits.
    static TraceLog* const log = new TraceLog(Trace::path());
    return *log;
}

}  // namespace

const std::optional<std::string>& Trace::path() {
    // Never destroyed, like the log: threads still ask while the process exits.
    static const auto* const value = new std::optional<std::string>([]() -> std::optional<std::string> {
        if (const char* text = std::getenv("VISTREL_TRACE")) return std::string(text);
        return std::nullopt;
    }());
    return *value;
}

void Trace::log(std::string_view message) { processLog().log(message); }

double Trace::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace vistrel
