/*
 * Fans the buffers of one stream out to any number of receivers, cutting out each one's region and
 * posting the result to its queue. take runs under the same lock as add, remove, end and clear, so
 * the list cannot change while a frame is handed out. Posted tasks run without that lock and share
 * only two atomics with the receiver's entry: how many frames wait, and whether the receiver is
 * still wanted. Copied pictures come from a pool per receiver and return to it when released.
 */
#include "platform/gnome/frame_delivery.h"

#include <algorithm>
#include <cstring>

namespace vistrel::gnome {

// Pictures no receiver holds any more, kept for the next buffers so that a stream does
// not allocate a picture per frame. A picture comes back when its last holder lets go,
// on that holder's thread.
struct FrameDelivery::Pool : std::enable_shared_from_this<Pool> {
    std::mutex lock;
    std::vector<std::unique_ptr<FramePicture>> free;

    std::shared_ptr<FramePicture> picture(QSize size) {
        std::unique_ptr<FramePicture> found;
        {
            std::lock_guard hold(lock);
            auto it = std::find_if(free.begin(), free.end(),
                                   [&](const auto& p) { return p->image().size() == size; });
            if (it != free.end()) {
                found = std::move(*it);
                free.erase(it);
            }
            // Pictures of another size (before a renegotiation) are not used again.
            free.erase(std::remove_if(free.begin(), free.end(),
                                      [&](const auto& p) { return p->image().size() != size; }),
                       free.end());
        }
        // A new image has undefined pixels; take overwrites every row before anyone sees it.
        if (!found) found = std::make_unique<FramePicture>(QImage(size, QImage::Format_RGB32));
        // The weak pointer lets a picture outlive its receiver's pool: lock() then fails and the
        // picture is simply freed. weak_from_this works only because add makes the pool with
        // make_shared.
        std::weak_ptr<Pool> home = weak_from_this();
        return std::shared_ptr<FramePicture>(found.release(), [home](FramePicture* p) {
            std::unique_ptr<FramePicture> owned(p);
            if (auto pool = home.lock()) {
                std::lock_guard hold(pool->lock);
                pool->free.push_back(std::move(owned));
            }
        });
    }
};

void FrameDelivery::take(const PipeWireFrame& frame) {
    if (frame.status == FrameStatus::Corrupted) return;
    std::lock_guard hold(lock_);
    for (const Receiver& r : receivers_) {
        if (frame.status == FrameStatus::Idle) {
            // The port's enum has the same name as the one in PipeWireFrame, so it is spelled with
            // its outer namespace.
            deliver(r, CapturedFrame{vistrel::FrameStatus::Idle, nullptr});
            continue;
        }
        // A row of 4-byte pixels must fit in the stride: 1920 pixels need at least 7680 bytes, or
        // the reads below would leave the buffer.
        if (!frame.pixels || frame.stride < frame.size.width() * 4) continue;
        const QRect whole(QPoint(), frame.size);
        QRect part = frame.crop.isEmpty() ? whole : frame.crop.intersected(whole);
        // A region counts from the corner of the crop, not of the buffer. With a crop at (100,
        // 50), a region at (10, 20) starts at (110, 70); at a stride of 7680 its first pixel lies
        // 70 * 7680 + 110 * 4 = 538040 bytes in.
        if (r.region) part = r.region->translated(part.topLeft()).intersected(part);
        if (part.isEmpty()) continue;
        // A receiver that is behind gets no copy it would not see.
        if (r.waiting->load() >= r.buffered) continue;
        const std::uint8_t* first = frame.pixels + static_cast<std::size_t>(part.y()) * frame.stride +
                                    static_cast<std::size_t>(part.x()) * 4;
        std::shared_ptr<FramePicture> picture;
        if (frame.keep) {
            // Read in place: the image refers to the buffer, which the picture keeps.
            FramePicture::Shared shared;
            if (frame.memory) {
                shared = {frame.memory, frame.memoryOffset + static_cast<std::size_t>(first - frame.pixels)};
            }
            // The buffer's stride is passed on because a cut-out part is narrower than the rows it
            // lies in.
            picture = std::make_shared<FramePicture>(
                QImage(first, part.width(), part.height(), frame.stride, QImage::Format_RGB32), frame.keep,
                std::move(shared));
        } else {
            picture = r.pool->picture(part.size());
            QImage& image = picture->image();
            const std::size_t rowBytes = static_cast<std::size_t>(part.width()) * 4;
            // Row by row, since the buffer's stride and the image's own line length can differ.
            for (int y = 0; y < part.height(); ++y) {
                std::memcpy(image.scanLine(y), first + static_cast<std::size_t>(y) * frame.stride, rowBytes);
            }
        }
        deliver(r, CapturedFrame{vistrel::FrameStatus::Complete,
                                 std::make_shared<FramePicturePixels>(std::move(picture))});
    }
}

void FrameDelivery::deliver(const Receiver& r, CapturedFrame frame) {
    // Only take calls this, under lock_, so the count cannot pass `buffered` between the test and
    // the increment; tasks on the queue only lower it.
    if (r.waiting->load() >= r.buffered) return;
    r.waiting->fetch_add(1);
    r.queue->post([receiver = r.receiver, frame = std::move(frame), waiting = r.waiting, active = r.active] {
        // Lowered before the receiver runs, so a frame being handled takes no place: with
        // `buffered` 1, one can run while another waits. It is lowered for removed receivers too.
        waiting->fetch_sub(1);
        if (!active->load()) return;
        if (auto target = receiver.lock()) target->frameArrived(frame);
    });
}

std::uint64_t FrameDelivery::add(std::weak_ptr<StreamReceiver> receiver, std::shared_ptr<SerialQueue> queue,
                                 int buffered, std::optional<QRect> region) {
    Receiver r;
    r.receiver = std::move(receiver);
    r.queue = std::move(queue);
    // With 0, the test `waiting >= buffered` would hold from the start and no frame would ever
    // arrive.
    r.buffered = std::max(1, buffered);
    r.region = region;
    r.pool = std::make_shared<Pool>();
    r.waiting = std::make_shared<std::atomic<int>>(0);
    r.active = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard hold(lock_);
    // Numbers start at 1 and are not reused, which leaves 0 free to mean "not added".
    r.id = next_++;
    receivers_.push_back(std::move(r));
    return receivers_.back().id;
}

void FrameDelivery::remove(std::uint64_t receiver) {
    std::lock_guard hold(lock_);
    auto it = std::find_if(receivers_.begin(), receivers_.end(),
                           [&](const Receiver& r) { return r.id == receiver; });
    // An unknown number is ignored, so removing twice or after end() does nothing.
    if (it == receivers_.end()) return;
    it->active->store(false);
    receivers_.erase(it);
}

void FrameDelivery::end(const Error& error) {
    // The list is emptied under the lock but the receivers are told outside it, so streamEnded may
    // call add or remove without a deadlock. It runs on the caller's thread, not on the receiver's
    // queue.
    std::vector<Receiver> ended;
    {
        std::lock_guard hold(lock_);
        ended.swap(receivers_);
    }
    for (const Receiver& r : ended) {
        r.active->store(false);
        if (auto target = r.receiver.lock()) target->streamEnded(error);
    }
}

void FrameDelivery::clear() {
    std::lock_guard hold(lock_);
    // Frames already posted still hold this flag and drop themselves when their turn comes.
    for (const Receiver& r : receivers_) r.active->store(false);
    receivers_.clear();
}

bool FrameDelivery::hasReceivers() const {
    std::lock_guard hold(lock_);
    return !receivers_.empty();
}

}  // namespace vistrel::gnome
