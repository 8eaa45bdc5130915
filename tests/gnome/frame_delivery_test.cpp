/*
 * Checks how FrameDelivery turns PipeWire buffers into captured frames for its receivers, using
 * buffers made in memory so that no compositor is needed. A test adds a receiver with its queue,
 * the number of frames that may wait there and sometimes a region, then hands buffers to take.
 * Frames arrive on the queue's thread, so a test drains the queue before it looks at them.
 * Blocking that thread makes a slow receiver repeatable. The last test covers what receivers hear
 * when the stream ends or the delivery is cleared.
 */
#include "platform/gnome/frame_delivery.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vistrel::testing {
namespace {

using gnome::FrameDelivery;
using gnome::FramePicture;
using gnome::PipeWireFrame;

// Keeps every frame a stream hands over.
class Kept : public StreamReceiver {
public:
    // Runs on the queue's thread. The stored copy keeps the frame's picture alive, so a test that
    // expects a buffer to be let go must clear this list first.
    void frameArrived(const CapturedFrame& frame) override {
        std::lock_guard hold(lock);
        frames.push_back(frame);
    }
    void streamEnded(const Error& error) override {
        std::lock_guard hold(lock);
        ended.push_back(error.text);
    }
    std::mutex lock;
    std::vector<CapturedFrame> frames;
    std::vector<std::string> ended;
};

// A 4 x 3 buffer with a stride of 5 pixels, each pixel's blue byte 10 * row + column.
struct Buffer {
    // Three rows of five 4-byte pixels, 60 bytes. The fifth column is padding: its values 4, 14
    // and 24 turn up in a picture only if the stride is ignored.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(5 * 4 * 3, 0);
    Buffer() {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                bytes[static_cast<std::size_t>((y * 5 + x) * 4)] = static_cast<std::uint8_t>(10 * y + x);
    }
    PipeWireFrame frame(QRect crop = {}) const {
        PipeWireFrame f;
        f.status = gnome::FrameStatus::Complete;
        f.size = QSize(4, 3);
        f.stride = 5 * 4;
        // Borrowed, not owned: the Buffer must outlive the frame and whatever picture reads it in
        // place.
        f.pixels = bytes.data();
        f.crop = crop;
        return f;
    }
};

// The blue bytes of a picture, row by row.
std::vector<int> blues(const QImage& image) {
    std::vector<int> values;
    // constScanLine follows the image's own row length, so this also reads a picture laid over the
    // buffer's 20-byte rows. Blue is the first of a pixel's four bytes.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) values.push_back(image.constScanLine(y)[x * 4]);
    return values;
}

TEST(FrameDeliveryTest, APictureIsTheBuffersPartTheReceiverAskedFor) {
    const Buffer buffer;
    struct Case {
        const char* name;
        QRect crop;                   // the producer's
        std::optional<QRect> region;  // the receiver's, in the crop
        QSize size;
        std::vector<int> blues;
    };
    // An empty crop means the whole buffer. A region counts from the crop's corner: (1, 0) in a
    // crop at (1, 1) is buffer pixel (2, 1), so the blues start at 10 * 1 + 2 = 12. The 8 x 8
    // region at (2, 2) keeps only the 2 x 1 pixels left in the 4 x 3 buffer.
    const Case cases[] = {
        {"whole", {}, std::nullopt, {4, 3}, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}},
        {"cropped", QRect(1, 1, 2, 2), std::nullopt, {2, 2}, {11, 12, 21, 22}},
        {"a region of the crop", QRect(1, 1, 3, 2), QRect(1, 0, 2, 1), {2, 1}, {12, 13}},
        {"a region past the edge is cut to it", {}, QRect(2, 2, 8, 8), {2, 1}, {22, 23}},
    };
    for (const auto& c : cases) {
        FrameDelivery delivery;
        auto queue = std::make_shared<SerialQueue>("test.frames");
        auto kept = std::make_shared<Kept>();
        delivery.add(kept, queue, 3, c.region);
        delivery.take(buffer.frame(c.crop));
        queue->drain();
        ASSERT_EQ(kept->frames.size(), 1u) << c.name;
        const CapturedFrame& f = kept->frames[0];
        EXPECT_EQ(f.status, FrameStatus::Complete) << c.name;
        auto picture = std::dynamic_pointer_cast<FramePicture>(f.pixels->surface());
        ASSERT_TRUE(picture) << c.name;
        EXPECT_EQ(picture->image().size(), c.size) << c.name;
        EXPECT_EQ(blues(picture->image()), c.blues) << c.name;
    }
}

TEST(FrameDeliveryTest, BuffersWithoutAPictureAreIdleOrNothing) {
    const Buffer buffer;
    struct Case {
        const char* name;
        PipeWireFrame frame;
        std::optional<FrameStatus> delivered;  // nothing: no frame
    };
    PipeWireFrame idle;
    idle.status = gnome::FrameStatus::Idle;
    // Its pixels, size and stride stay valid, so the status alone must keep it from the receiver.
    PipeWireFrame corrupted = buffer.frame();
    corrupted.status = gnome::FrameStatus::Corrupted;
    PipeWireFrame narrowStride = buffer.frame();
    // 12 bytes, where a row of four pixels needs 16.
    narrowStride.stride = 3 * 4;
    PipeWireFrame noPixels = buffer.frame();
    noPixels.pixels = nullptr;
    const Case cases[] = {
        {"idle", idle, FrameStatus::Idle},
        {"corrupted", corrupted, std::nullopt},
        {"a stride narrower than a row", narrowStride, std::nullopt},
        {"complete without pixels", noPixels, std::nullopt},
    };
    for (const auto& c : cases) {
        FrameDelivery delivery;
        auto queue = std::make_shared<SerialQueue>("test.frames");
        auto kept = std::make_shared<Kept>();
        delivery.add(kept, queue, 3);
        delivery.take(c.frame);
        queue->drain();
        // Stops the test here on a wrong count, before frames[0] is read below.
        ASSERT_EQ(kept->frames.size(), c.delivered ? 1u : 0u) << c.name;
        if (c.delivered) {
            EXPECT_EQ(kept->frames[0].status, *c.delivered) << c.name;
            EXPECT_FALSE(kept->frames[0].pixels) << c.name;
        }
    }
}

// Holds a queue's thread until released.
class Gate {
public:
    void hold(SerialQueue& queue) {
        // The task uses this gate, so the gate must outlive it: release it and drain the queue
        // before it goes out of scope.
        queue.post([this] {
            std::unique_lock lock(m_);
            // The condition also covers a release that comes before the task starts to wait.
            // Nothing sets the flag back, so a gate serves once.
            open_.wait(lock, [this] { return released_; });
        });
    }
    void release() {
        {
            std::lock_guard lock(m_);
            released_ = true;
        }
        open_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable open_;
    bool released_ = false;
};

TEST(FrameDeliveryTest, AReceiverBehindMissesFramesAndOneRemovedGetsNoMore) {
    const Buffer buffer;
    struct Case {
        const char* name;
        int buffered;
        bool removedBeforeItsQueueRuns;
        std::size_t delivered;
    };
    // Five frames come while the thread is blocked. With room for two, two wait and three are
    // dropped; in the last case three could wait, but the removal withholds them too.
    const Case cases[] = {
        {"two buffered of five", 2, false, 2},
        {"one buffered of five", 1, false, 1},
        {"removed with frames waiting", 3, true, 0},
    };
    for (const auto& c : cases) {
        FrameDelivery delivery;
        auto queue = std::make_shared<SerialQueue>("test.frames");
        auto kept = std::make_shared<Kept>();
        const auto id = delivery.add(kept, queue, c.buffered);
        Gate gate;
        // Must come before the first frame, or the queue could deliver some and make room for
        // more.
        gate.hold(*queue);
        for (int i = 0; i < 5; ++i) delivery.take(buffer.frame());
        if (c.removedBeforeItsQueueRuns) delivery.remove(id);
        gate.release();
        queue->drain();
        EXPECT_EQ(kept->frames.size(), c.delivered) << c.name;
        // Caught up, it gets the next frame again.
        kept->frames.clear();
        // Delivered frames have given their places back, so even a receiver with room for one gets
        // this frame.
        delivery.take(buffer.frame());
        queue->drain();
        EXPECT_EQ(kept->frames.size(), c.removedBeforeItsQueueRuns ? 0u : 1u) << c.name;
    }
}

// A buffer that may be kept is read in place: the picture shows the buffer's own bytes
// and holds the buffer until the last picture of it goes; a receiver that gets no
// picture holds nothing.
TEST(FrameDeliveryTest, AKeptBufferIsReadInPlaceAndHeldAsLongAsItsPicture) {
    Buffer buffer;
    struct Case {
        const char* name;
        std::optional<QRect> region;
        bool behind;  // the receiver has a frame waiting already
        std::vector<int> blues;
    };
    const Case cases[] = {
        {"whole", std::nullopt, false, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}},
        {"a region", QRect(1, 1, 2, 2), false, {11, 12, 21, 22}},
        {"behind", std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        FrameDelivery delivery;
        auto queue = std::make_shared<SerialQueue>("test.frames");
        auto kept = std::make_shared<Kept>();
        delivery.add(kept, queue, 1, c.region);
        Gate gate;
        if (c.behind) {
            gate.hold(*queue);
            // Fills the only place, so the next frame is dropped. It carries no keep, so the
            // expiry check below concerns the second frame alone.
            delivery.take(buffer.frame());
        }
        auto hold = std::make_shared<int>(0);
        std::weak_ptr<int> held = hold;
        PipeWireFrame frame = buffer.frame();
        frame.keep = std::move(hold);
        delivery.take(frame);
        // Drops the test's last reference to the hold. From here only the delivery or a picture
        // can keep it alive, which is what held shows.
        frame = {};
        gate.release();
        queue->drain();
        if (c.behind) {
            EXPECT_TRUE(held.expired()) << c.name;
            continue;
        }
        ASSERT_EQ(kept->frames.size(), 1u) << c.name;
        auto picture = std::dynamic_pointer_cast<FramePicture>(kept->frames[0].pixels->surface());
        ASSERT_TRUE(picture) << c.name;
        EXPECT_FALSE(held.expired()) << c.name;
        // Written after the frame came: the picture shows it, being the buffer itself.
        const QPoint at = c.region ? c.region->topLeft() : QPoint();
        // For the region at (1, 1) this is byte (1 * 5 + 1) * 4 = 24, whose 11 becomes 99, the
        // first value of the picture. A copied picture would still show 11.
        buffer.bytes[static_cast<std::size_t>((at.y() * 5 + at.x()) * 4)] = 99;
        std::vector<int> written = c.blues;
        written[0] = 99;
        EXPECT_EQ(blues(picture->image()), written) << c.name;
        picture.reset();
        // The stored frame refers to the picture as well, so both references must go before the
        // hold can expire.
        kept->frames.clear();
        EXPECT_TRUE(held.expired()) << c.name;
        // Restores the pattern for the next case. It replaces the bytes' storage, so it has to
        // wait until no picture reads them.
        buffer = Buffer();
    }
}

TEST(FrameDeliveryTest, TheEndOfTheStreamIsToldOnceAndAStopIsNot) {
    const Buffer buffer;
    FrameDelivery delivery;
    auto queue = std::make_shared<SerialQueue>("test.frames");
    auto ended = std::make_shared<Kept>();
    auto stopped = std::make_shared<Kept>();
    delivery.add(ended, queue, 3);
    delivery.end(Error{"gone"});
    delivery.end(Error{"gone again"});
    // Read without draining the queue: the receiver must have been told by the time end returns.
    EXPECT_EQ(ended->ended, std::vector<std::string>{"gone"});
    delivery.add(stopped, queue, 3);
    // Lets the receiver go without a word, so neither the end nor the frame that follows may reach
    // it.
    delivery.clear();
    delivery.end(Error{"gone"});
    delivery.take(buffer.frame());
    queue->drain();
    EXPECT_TRUE(stopped->ended.empty());
    EXPECT_TRUE(stopped->frames.empty());
    EXPECT_FALSE(delivery.hasReceivers());
}

}  // namespace
}  // namespace vistrel::testing
