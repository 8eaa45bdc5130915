/*
 * Drives CursorImageLoader against a simulated cursor and checks what a load delivers and what the
 * cache then holds. Fixture tests set a cursor, run one load to its end through loadOnce(), and
 * where caching matters compare cgImage pointers: an equal pointer means the entry was reused, a
 * different one that a new image was made. Since a load reads the cursor when it runs, not when it
 * is queued, the queue has to be drained before a test sets the next cursor. The key function is
 * tested directly, on bitmaps built by hand.
 */
#include "cursor/cursor_image_loader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/serial_queue.h"
#include "platform/sim/sim_cursor_services.h"

namespace vistrel {
namespace {

using Image = CursorImageLoader::Image;

class CursorImageLoaderTest : public ::testing::Test {
protected:
    // Loads once and returns what the completion got, if it was called.
    std::optional<Image> loadOnce() {
        std::optional<Image> result;
        std::thread::id thread;
        int calls = 0;
        // The completion writes to locals of this function from another thread, so drain() must
        // come before they are read and before the function returns.
        loader.load(42, [&](const Image& image) {
            result = image;
            thread = std::this_thread::get_id();
            ++calls;
        });
        loader.drain();
        EXPECT_LE(calls, 1);
        // Without a call, thread still holds the id of no thread, and comparing it would prove
        // nothing.
        if (calls) {
            EXPECT_NE(thread, std::this_thread::get_id());
        }
        return result;
    }

    // Declared before the loader, which is constructed from it, and so also destroyed after it.
    SimCursorServices cursor;
    CursorImageLoader loader{cursor};
};

TEST_F(CursorImageLoaderTest, ImageIsTheCursorRenderedAtTwiceItsSize) {
    cursor.setCursor(SimCursor{{24, 20}, {3.5, 4}});
    const auto image = loadOnce();
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->cgImage);
    EXPECT_EQ(image->cgImage->width, 48);
    EXPECT_EQ(image->cgImage->height, 40);
    EXPECT_EQ(image->size, (Size{24, 20}));
    EXPECT_EQ(image->hotSpot, (Point{3.5, 4}));
    // One render at twice 24 x 20, while size and hot spot above stay in points.
    EXPECT_EQ(cursor.renderRequests(), std::vector<Rect>{Rect(0, 0, 48, 40)});
}

TEST_F(CursorImageLoaderTest, CursorSeenBeforeGivesTheIdenticalImage) {
    const auto first = loadOnce();
    ASSERT_TRUE(first);
    // The same cursor again, as a new image object with a new bitmap.
    cursor.setCursor(SimCursor{});
    const auto second = loadOnce();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->cgImage, first->cgImage);
    EXPECT_EQ(loader.cacheSize(), 1u);

    cursor.setCursor(SimCursor{{16, 16}, {1, 1}, SimCursor::Rendering::Bitmap, 200});
    const auto other = loadOnce();
    ASSERT_TRUE(other);
    EXPECT_NE(other->cgImage, first->cgImage);
    EXPECT_EQ(loader.cacheSize(), 2u);
}

TEST_F(CursorImageLoaderTest, FullCacheIsEmptiedBeforeTheNextEntry) {
    // Hot spots x = 0 to 64 give 65 different keys. The next load finds 65 entries, empties the
    // cache and adds its own, which leaves 1.
    for (int i = 0; i < 65; ++i) {
        cursor.setCursor(SimCursor{{16, 16}, {static_cast<double>(i), 0}});
        ASSERT_TRUE(loadOnce());
    }
    EXPECT_EQ(loader.cacheSize(), 65u);
    cursor.setCursor(SimCursor{{16, 16}, {100, 0}});
    ASSERT_TRUE(loadOnce());
    EXPECT_EQ(loader.cacheSize(), 1u);

    // A cursor already cached when the cache is full is delivered from it all the same,
    // and then stays as the one entry.
    CursorImageLoader fresh(cursor);
    std::optional<Image> kept;
    for (int i = 0; i < 65; ++i) {
        cursor.setCursor(SimCursor{{16, 16}, {static_cast<double>(i), 0}});
        fresh.load(0, [&kept, i](const Image& image) {
            if (i == 0) kept = image;
        });
        fresh.drain();  // the load reads the cursor when it runs
    }
    EXPECT_EQ(fresh.cacheSize(), 65u);
    cursor.setCursor(SimCursor{{16, 16}, {0, 0}});
    std::optional<Image> again;
    fresh.load(0, [&again](const Image& image) { again = image; });
    // With no drain() before it, this check and the read of again below rely on cacheSize()
    // answering after the queued load has run.
    EXPECT_EQ(fresh.cacheSize(), 1u);
    ASSERT_TRUE(again && kept);
    EXPECT_EQ(again->cgImage, kept->cgImage);
}

TEST(CursorImageKey, CoversSizeHotSpotAndBytes) {
    Bitmap a;
    a.width = 2;
    a.height = 1;
    a.rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    Bitmap changed = a;
    changed.rgba[7] = 9;
    Bitmap taller = a;
    // Same eight bytes as a, but 1 x 2 instead of 2 x 1, so just the dimensions can tell the two
    // keys apart.
    taller.width = 1;
    taller.height = 2;
    const auto key = [](const Bitmap& b, Point p) { return CursorImageLoader::key(b, p); };

    EXPECT_EQ(key(a, {1, 2}), key(Bitmap(a), {1, 2}));
    EXPECT_NE(key(a, {1, 2}), key(a, {2, 1}));
    EXPECT_NE(key(a, {1, 2}), key(a, {1, 2.5}));
    EXPECT_NE(key(a, {1, 2}), key(changed, {1, 2}));
    EXPECT_NE(key(a, {1, 2}), key(taller, {1, 2}));
    // -0.0 is fed as 0.0.
    EXPECT_EQ(key(a, {-0.0, 0.0}), key(a, {0.0, 0.0}));
    EXPECT_EQ(key(a, {0.0, -0.0}), key(a, {0.0, 0.0}));
    // Unreadable bytes: the size and the hot spot alone.
    Bitmap blind;
    blind.width = 2;
    blind.height = 1;
    // The copy shows that equal contents give equal keys, whichever object holds them.
    EXPECT_EQ(key(blind, {1, 2}), key(Bitmap(blind), {1, 2}));
    EXPECT_NE(key(blind, {1, 2}), key(a, {1, 2}));
}

TEST_F(CursorImageLoaderTest, CursorsDifferingOnlyInHotSpotAreCachedApart) {
    cursor.setCursor(SimCursor{{16, 16}, {-0.0, 0}});
    const auto negative = loadOnce();
    cursor.setCursor(SimCursor{{16, 16}, {0, 0}});
    const auto positive = loadOnce();
    ASSERT_TRUE(negative && positive);
    // Both zeros give one key, so the second load reuses the first entry; with (0, 1) added, the
    // count ends at 2.
    EXPECT_EQ(positive->cgImage, negative->cgImage);
    cursor.setCursor(SimCursor{{16, 16}, {0, 1}});
    const auto moved = loadOnce();
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->cgImage, negative->cgImage);
    EXPECT_EQ(moved->hotSpot, (Point{0, 1}));
    EXPECT_EQ(loader.cacheSize(), 2u);
}

TEST_F(CursorImageLoaderTest, BitmapWithoutDataIsStillDelivered) {
    cursor.setCursor(SimCursor{{16, 16}, {1, 1}, SimCursor::Rendering::BitmapWithoutData});
    const auto first = loadOnce();
    ASSERT_TRUE(first);
    cursor.setCursor(SimCursor{{16, 16}, {1, 1}, SimCursor::Rendering::BitmapWithoutData});
    const auto second = loadOnce();
    ASSERT_TRUE(second);
    // With no bytes to compare, equal size and hot spot are enough for a cache hit.
    EXPECT_EQ(second->cgImage, first->cgImage);
}

TEST_F(CursorImageLoaderTest, NoCursorOrNoBitmapMeansNoCompletion) {
    cursor.setCursor(std::nullopt);
    EXPECT_FALSE(loadOnce());
    cursor.setCursor(SimCursor{{16, 16}, {1, 1}, SimCursor::Rendering::None});
    EXPECT_FALSE(loadOnce());
    // Neither failed load may leave an entry behind.
    EXPECT_EQ(loader.cacheSize(), 0u);
}

}  // namespace
}  // namespace vistrel
