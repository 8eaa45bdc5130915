#include "platform/qt/stderr_console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vistrel {

void StderrConsole::writeLine(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::lock_guard guard(lock_);
    const char* data = text.data();
    std::size_t left = text.size();
    // One write normally takes the whole line; the lock keeps the rest of a short write
    // ahead of other threads' lines.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace vistrel
