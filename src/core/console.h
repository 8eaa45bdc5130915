#pragma once

#include <string>
#include <string_view>

#include "platform/system_services.h"

namespace vistrel {

// Writes "Vistrel: " followed by `message`, verbatim, to the console.
inline void reportToConsole(Console& console, std::string_view message) {
    std::string line = "Vistrel: ";
    line.append(message);
    console.writeLine(line);
}

}  // namespace vistrel
