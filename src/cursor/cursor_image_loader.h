#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/geometry.h"
#include "core/serial_queue.h"
#include "platform/cursor_services.h"

namespace vistrel {

// Turns the cursor the desktop shows now into a bitmap with its hot spot and size, off the
// frame clock's thread, and hands the same Image out again for a cursor it has seen.
class CursorImageLoader {
public:
    static constexpr const char* kQueueLabel = "cursor.image";
    // The cache is emptied whole when a load finds more entries than this.
    static constexpr std::size_t kCacheLimit = 64;

    struct Image {
        std::shared_ptr<const Bitmap> cgImage;  // rendered at twice the point size
        Point hotSpot;                          // points from the top-left corner
        Size size;                              // points
    };

    explicit CursorImageLoader(CursorServices& cursor);
    // Finishes the loads already submitted.
    ~CursorImageLoader();

    CursorImageLoader(const CursorImageLoader&) = delete;
    CursorImageLoader& operator=(const CursorImageLoader&) = delete;

    // Returns at once; `completion` runs later on the loader's queue, at most once, and
    // not at all when no image can be made. The loader does not use `seed`; the caller
    // keeps it to recognise the answer. Any thread.
    void load(std::int32_t seed, std::function<void(const Image&)> completion);

    // Waits until every load submitted before has finished. Not from the queue itself.
    void drain() { queue_->drain(); }
    // The number of cached images once the loads submitted before have finished.
    std::size_t cacheSize();

    // A key equal for bitmaps of the same size and bytes with the same hot spot;
    // stable within one run of the process.
    static std::int64_t key(const Bitmap& bitmap, Point hotSpot);

private:
    CursorServices& cursor_;
    std::unordered_map<std::int64_t, Image> cache_;  // touched only on the queue
    // Declared last so that it goes first, finishing the work that uses the cache.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace vistrel
