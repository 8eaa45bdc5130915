#pragma once

#include "platform/system_services.h"

namespace vistrel::x11 {

// The texts that name X's own services.
PlatformTexts x11Texts();

}  // namespace vistrel::x11
