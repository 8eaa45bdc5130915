#pragma once

#include "platform/capture_service.h"

namespace vistrel {

// Whether a captured frame carries a new picture: it says it is complete. Idle frames do
// not, nor do frames that say nothing.
inline bool isCompleteFrame(const CapturedFrame& frame) { return frame.status == FrameStatus::Complete; }

}  // namespace vistrel
