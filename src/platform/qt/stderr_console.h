#pragma once

#include <mutex>

#include "platform/system_services.h"

namespace vistrel {

// The console of a desktop process on Linux: standard error, which a terminal shows and
// the session's journal records. Each line is written verbatim in one write, whole,
// from any thread. When standard error is the journal's stream (JOURNAL_STREAM names
// its device and inode), a line starts with its syslog priority, "<3>" for an error,
// "<4>" for a warning, "<6>" for information, which the journal files it at and strips.
class StderrConsole final : public Console {
public:
    StderrConsole();
    void writeLine(LogLevel level, std::string_view line) override;

    // The priority prefix of `level`.
    static const char* journalPrefix(LogLevel level);
    // Whether JOURNAL_STREAM's "<device>:<inode>" is the file `fd` is open on.
    static bool isJournalStream(const char* journalStream, int fd);

private:
    const bool journal_;
    std::mutex lock_;
};

}  // namespace vistrel
