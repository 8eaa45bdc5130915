#pragma once

#include <mutex>

#include "platform/system_services.h"

namespace vistrel {

// The console of a desktop process on Linux: standard error, which a terminal shows and
// the session's journal records. Each line is written verbatim in one write, whole,
// from any thread.
class StderrConsole final : public Console {
public:
    void writeLine(std::string_view line) override;

private:
    std::mutex lock_;
};

}  // namespace vistrel
