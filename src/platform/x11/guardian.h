#pragma once

#include <memory>
#include <string>

#include "platform/guardian/guardian.h"

namespace vistrel::x11 {

// The X11 guardian: with a connection of its own to the X server, made while the
// application lives, it puts back the configuration the run saved when the application
// dies, and ends without a word when the server itself goes.
GuardianMode guardianMode();

// A guardian of the change marked `token` on `displayName` (see Guardian::start).
Result<std::unique_ptr<Guardian>> startGuardian(const std::string& displayName, const std::string& token);

}  // namespace vistrel::x11
