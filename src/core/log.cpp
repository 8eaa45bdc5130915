/*
 * Builds each line in full and hands it to the caller's console or to the installed one.
 */
#include "core/log.h"

#include <atomic>
#include <string>

#include "platform/system_services.h"

namespace vistrel {

namespace {

std::atomic<Console*> processConsole{nullptr};

}  // namespace

void log(Console& console, LogLevel level, std::string_view message) {
    std::string line = "Vistrel: ";
    line.append(message);
    console.writeLine(level, line);
}

void log(LogLevel level, std::string_view message) {
    // One load, so the test and the call see the same pointer.
    if (Console* console = processConsole.load()) log(*console, level, message);
}

void installProcessConsole(Console* console) { processConsole.store(console); }

}  // namespace vistrel
