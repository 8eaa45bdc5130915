/*
 * Renders the desktop's current cursor on a serial queue and caches the results by a hash of size,
 * hot spot and pixels. Each load posts a job that reads the cursor when the job runs, renders it,
 * looks the picture up and calls the completion there. The cache needs no lock because the queue's
 * jobs alone touch it, cacheSize's included.
 */
#include "cursor/cursor_image_loader.h"

#include <bit>
#include <utility>

namespace vistrel {

namespace {

// 64-bit FNV-1a.
class Hasher {
public:
    void bytes(const std::uint8_t* data, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            state_ ^= data[i];
            state_ *= 0x100000001b3ull;
        }
    }
    void word(std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            // Lowest byte first, so the key does not depend on the machine's byte order.
            const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
            bytes(&byte, 1);
        }
    }
    std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ull;
};

// -0.0 and 0.0 are the same hot spot coordinate.
std::uint64_t coordinateBits(double value) {
    return std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value);
}

}  // namespace

CursorImageLoader::CursorImageLoader(CursorServices& cursor)
    : cursor_(cursor), queue_(std::make_unique<SerialQueue>(kQueueLabel)) {}

CursorImageLoader::~CursorImageLoader() { queue_.reset(); }

std::int64_t CursorImageLoader::key(const Bitmap& bitmap, Point hotSpot) {
    Hasher hash;
    hash.word(static_cast<std::uint64_t>(bitmap.width));
    hash.word(static_cast<std::uint64_t>(bitmap.height));
    hash.word(coordinateBits(hotSpot.x));
    hash.word(coordinateBits(hotSpot.y));
    // A bitmap whose bytes cannot be read is keyed by its size and hot spot alone.
    hash.bytes(bitmap.rgba.data(), bitmap.rgba.size());
    return static_cast<std::int64_t>(hash.value());
}

void CursorImageLoader::load(std::int32_t, std::function<void(const Image&)> completion) {
    queue_->post([this, completion = std::move(completion)] {
        const auto cursor = cursor_.currentCursor();
        if (!cursor || !cursor->image) return;
        const Size size = cursor->image->size();
        auto bitmap = cursor->image->bitmapForRect(Rect(0, 0, 2 * size.width, 2 * size.height));
        if (!bitmap) return;
        const std::int64_t k = key(*bitmap, cursor->hotSpot);
        // The lookup needs the rendered pixels, so a hit saves no rendering; it returns the bitmap
        // stored earlier and drops the new one.
        const auto cached = cache_.find(k);
        Image result =
            cached != cache_.end() ? cached->second : Image{std::move(bitmap), cursor->hotSpot, size};
        // The result is already copied out, so clearing cannot lose it. With a limit of 64, the
        // 65th distinct image still fits; the next load finds 65 entries, empties the cache and
        // leaves one.
        if (cache_.size() > kCacheLimit) cache_.clear();
        cache_[k] = result;
        completion(result);
    });
}

std::size_t CursorImageLoader::cacheSize() {
    std::size_t size = 0;
    // Capturing a local by reference works because drain returns only after this job has run.
    queue_->post([this, &size] { size = cache_.size(); });
    queue_->drain();
    return size;
}

}  // namespace vistrel
