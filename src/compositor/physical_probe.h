#pragma once

#include <QCoroTask>
#include <memory>

#include "core/geometry.h"
#include "core/serial_queue.h"
#include "platform/platform.h"

namespace vistrel {

// A latency diagnostic run only while tracing: captures the top-left 8 x 8 points of the
// physical monitor at up to 240 frames a second and traces the green value of the
// middle pixel of every complete frame, where the compositor paints its marker. Once
// started it probes the same display for as long as it lives; the compositor keeps one
// for the life of the process.
class PhysicalProbe {
public:
    static constexpr const char* kQueueLabel = "phys.probe";

    explicit PhysicalProbe(Platform& platform);
    // Stops the stream in the background.
    ~PhysicalProbe();

    PhysicalProbe(const PhysicalProbe&) = delete;
    PhysicalProbe& operator=(const PhysicalProbe&) = delete;

    // Never fails. Does nothing once a stream was asked for; a display the capture service
    // does not list leaves the probe unstarted, so a later call tries again. Main thread.
    QCoro::Task<void> start(DisplayId display);

    bool isStarted() const { return tried_; }
    // Waits until every frame delivered so far has been handled.
    void drain() { queue_->drain(); }

private:
    class Receiver;

    Platform& platform_;
    std::shared_ptr<CaptureStream> stream_;
    std::shared_ptr<SerialQueue> queue_;
    // The stream's receiver; the stream refers to it weakly.
    std::shared_ptr<Receiver> receiver_;
    bool starting_ = false;
    bool tried_ = false;  // a stream was asked for
};

}  // namespace vistrel
