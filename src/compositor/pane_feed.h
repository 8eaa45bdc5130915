#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <string>

#include "core/serial_queue.h"
#include "display/virtual_pane.h"
#include "model/pane_spec.h"
#include "platform/platform.h"

namespace vistrel {

// Keeps one pane layer of the compositor showing the live image of one virtual display:
// waits until the capture service lists the display, streams it at its own pixel size
// and hands every complete frame's surface to the layer without copying.
class PaneFeed {
public:
    // The feed's own serial queue carries this label.
    static constexpr const char* kQueueLabel = "pane.feed";

    PaneFeed(Platform& platform, std::shared_ptr<Layer> layer, const VirtualPane& pane);
    ~PaneFeed();

    PaneFeed(const PaneFeed&) = delete;
    PaneFeed& operator=(const PaneFeed&) = delete;

    // Queries the capture service up to 40 times, 100 ms apart, until it lists the
    // display, then starts the stream. Fails when the display never appears or `fps` is
    // not a usable rate, and with the service's own error when the service fails. A feed
    // stopped meanwhile ends quietly without a stream. Main thread.
    QCoro::Task<Status> start(double fps);

    // Clears the stream and stops it in the background; returns at once. A feed is
    // never started again after a stop.
    void stop();

    DisplayId displayId() const { return displayId_; }
    const PaneSpec& spec() const { return spec_; }
    bool isStreaming() const { return stream_ != nullptr; }
    // Waits until every frame delivered so far has been handled.
    void drain() { queue_->drain(); }

    // Capture of a pane at `fps`, at its pixel size: at most r frames a second with r the
    // rate rounded half away from zero; an error for a rate that is not finite and
    // positive. Rates rounding below 1 Hz or above 2^31 - 1 Hz are held at those bounds.
    // The frames carry the cursor when `showsCursor`.
    static Result<StreamSettings> settings(const PaneSpec& spec, double fps, bool showsCursor);

private:
    class Receiver;

    static void stopInBackground(std::shared_ptr<CaptureStream> stream);

    Platform& platform_;
    DisplayId displayId_;
    PaneSpec spec_;
    std::shared_ptr<CaptureStream> stream_;
    std::shared_ptr<SerialQueue> queue_;
    // The stream's receiver: holds the layer and the frame shown now. The stream refers
    // to it weakly, so callbacks never own the feed (nor its queue).
    std::shared_ptr<Receiver> receiver_;
    bool stopped_ = false;
};

}  // namespace vistrel
