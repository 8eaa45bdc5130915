#pragma once

#include <memory>
#include <string>

#include "platform/gnome/layout_recovery.h"
#include "platform/guardian/guardian.h"

namespace vistrel::gnome {

// The GNOME guardian: when the application dies, mutter removes its virtual monitors
// and the guardian then puts the layout saved in the recovery file back, at once rather
// than at the next start, before the user has changed the monitors in between. It
// connects to the session bus only then, so nothing waits for it to read the bus
// while the split runs.
GuardianMode guardianMode();

// A guardian of the layout saved in `recovery` (see Guardian::start).
Result<std::unique_ptr<Guardian>> startGuardian(const LayoutRecovery& recovery);

}  // namespace vistrel::gnome
