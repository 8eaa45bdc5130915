#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace vistrel {

// The platform of the X server named by DISPLAY, or nothing with `error` set when no X
// server can be reached.
std::unique_ptr<Platform> makeX11Platform(std::string* error);

}  // namespace vistrel
