#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// The process-wide trace log, on when VISTREL_TRACE names a file. Each line is the
// monotonic time in seconds as "%.4f ", the message unchanged and a line feed.
class Trace {
public:
    // The value of VISTREL_TRACE, read once; present (even empty) means enabled.
    static const std::optional<std::string>& path();
    static bool enabled() { return path().has_value(); }
    // Callable from any thread; never fails. The file is created anew at the first
    // call.
    static void log(std::string_view message);
};

}  // namespace vistrel
