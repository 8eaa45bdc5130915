#pragma once

#include <cstdint>

#include "platform/capture_service.h"

namespace vistrel {

// Whether a captured frame is complete: the status entry of its first attachment is the
// integer 0. Idle, blank, suspended, started and stopped frames are not, nor are frames
// without attachments or without a status entry.
inline bool isCompleteFrame(const SampleBuffer& sample) {
    const auto attachments = sample.attachments();
    if (!attachments || attachments->empty()) return false;
    const auto& status = attachments->front().status;
    return status && status->integer && *status->integer == static_cast<std::int64_t>(FrameStatus::Complete);
}

}  // namespace vistrel
