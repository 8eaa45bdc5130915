#pragma once

#include <QRect>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/serial_queue.h"
#include "platform/capture_service.h"
#include "platform/gnome/frame_picture.h"
#include "platform/gnome/pipewire_consumer.h"

namespace vistrel::gnome {

// Hands one PipeWire stream's buffers to the capture port's receivers, each on its own
// queue: a complete buffer as a picture the receiver may keep (the buffer itself, read in
// place, when the frame can be kept; otherwise copied once out of it, since it goes back
// to mutter when the handler returns), a buffer without a new picture as an idle frame. A receiver that has
// `buffered` frames waiting on its queue misses the next ones until it catches up.
class FrameDelivery {
public:
    FrameDelivery() = default;
    FrameDelivery(const FrameDelivery&) = delete;
    FrameDelivery& operator=(const FrameDelivery&) = delete;

    // PipeWire's thread.
    void take(const PipeWireFrame& frame);

    // Any thread. `region` is the part of each picture the receiver gets, in the
    // stream's pixels; absent, the whole picture. Answers the receiver's number.
    std::uint64_t add(std::weak_ptr<StreamReceiver> receiver, std::shared_ptr<SerialQueue> queue,
                      int buffered, std::optional<QRect> region = std::nullopt);
    // Any thread: no frame reaches the receiver after this returns, except one that
    // its queue is running at that moment.
    void remove(std::uint64_t receiver);
    // Tells every receiver that the stream ended, with `error`, and lets them all go.
    void end(const Error& error);
    // Lets every receiver go without telling them (they stopped the stream).
    void clear();
    bool hasReceivers() const;

private:
    struct Pool;
    struct Receiver {
        std::uint64_t id = 0;
        std::weak_ptr<StreamReceiver> receiver;
        std::shared_ptr<SerialQueue> queue;
        int buffered = 1;
        std::optional<QRect> region;
        std::shared_ptr<Pool> pool;
        std::shared_ptr<std::atomic<int>> waiting;
        std::shared_ptr<std::atomic<bool>> active;
    };
    static void deliver(const Receiver& r, CapturedFrame frame);

    mutable std::mutex lock_;
    std::vector<Receiver> receivers_;
    std::uint64_t next_ = 1;
};

}  // namespace vistrel::gnome
