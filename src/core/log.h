#pragma once

#include <string_view>

namespace vistrel {

class Console;

// How much a line of the log matters: a failure the user must know of, something that
// did not work while the rest goes on, or what was done.
enum class LogLevel { Error, Warning, Info };

// The one log of the process: each line is "Vistrel: " and `message` verbatim, written
// whole to `console` at `level`.
void log(Console& console, LogLevel level, std::string_view message);

// The same, to the process's console, for code that has none at hand (the backends'
// protocol code, a guardian). main installs it before anything logs; until then, and
// after it is withdrawn, lines go nowhere.
void log(LogLevel level, std::string_view message);
void installProcessConsole(Console* console);

}  // namespace vistrel
