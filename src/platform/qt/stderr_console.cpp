/*
 * Writes lines to standard error, adding a priority prefix when that descriptor is the journal's
 * stream. The constructor decides this once, so redirecting standard error later does not change
 * journal_.
 */
#include "platform/qt/stderr_console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vistrel {

StderrConsole::StderrConsole() : journal_(isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)) {}

const char* StderrConsole::journalPrefix(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "<3>";
        case LogLevel::Warning:
            return "<4>";
        case LogLevel::Info:
            break;
    }
    return "<6>";
}

bool StderrConsole::isJournalStream(const char* journalStream, int fd) {
    std::uintmax_t device = 0, inode = 0;
    char rest = 0;
    // The trailing %c must stay unmatched: "8:123" converts two items and passes, while "8:123x"
    // converts three and "8:" one, so both are refused.
    if (!journalStream || std::sscanf(journalStream, "%ju:%ju%c", &device, &inode, &rest) != 2) return false;
    struct stat file {};
    // Both numbers must match, because a child process can inherit the variable while its standard
    // error goes elsewhere.
    return ::fstat(fd, &file) == 0 && static_cast<std::uintmax_t>(file.st_dev) == device &&
           static_cast<std::uintmax_t>(file.st_ino) == inode;
}

void StderrConsole::writeLine(LogLevel level, std::string_view line) {
    std::string text = journal_ ? journalPrefix(level) : "";
    text.append(line);
    text.push_back('\n');
    std::lock_guard guard(lock_);
    const char* data = text.data();
    std::size_t left = text.size();
    // One write normally takes the whole line; the lock keeps the rest of a short write
    // ahead of other threads' lines.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            // Interrupted before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace vistrel
