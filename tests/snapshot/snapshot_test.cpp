/*
 * Checks the pure steps of the snapshot one at a time: trimming an image to its visible part,
 * turning a bitmap into an image, working out the capture size, and choosing the two windows. The
 * steps are static functions called on small made-up inputs, so no platform or event loop is
 * needed. Most tests sit on a boundary, such as an alpha of 2 against 3 or a height of 200 against
 * 200.5.
 */
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// The fill is needed because a new QImage of a given size starts with undefined pixels.
QImage transparent(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    return image;
}

// The colour is the same for every call; the alpha is what the trimming tests vary.
void setAlpha(QImage& image, int x, int y, int alpha) {
    image.setPixelColor(x, y, QColor(200, 100, 50, alpha));
}

TEST(SnapshotTrimmed, KeepsAnImageWhosePixelsAreAllNearlyTransparent) {
    QImage image = transparent(40, 30);
    // Alphas of 1 and 2 count as invisible. With no visible pixel there are no bounds to crop to,
    // so the image comes back whole instead of empty.
    setAlpha(image, 3, 4, 1);
    setAlpha(image, 20, 10, 2);
    const QImage result = Snapshot::trimmed(image);
    EXPECT_EQ(result.size(), image.size());
    EXPECT_EQ(result, image);
}

TEST(SnapshotTrimmed, SingleVisiblePixelGivesOneByOneAtItsPlace) {
    QImage image = transparent(40, 30);
    // An alpha of 3 is the lowest that counts as visible.
    setAlpha(image, 10, 20, 3);
    setAlpha(image, 30, 5, 2);  // below the threshold: not part of the bounds
    const QImage result = Snapshot::trimmed(image);
    ASSERT_EQ(result.size(), QSize(1, 1));
    EXPECT_EQ(result.pixelColor(0, 0), image.pixelColor(10, 20));
}

TEST(SnapshotTrimmed, CropsToTheBoundsOfEveryVisiblePixel) {
    QImage image = transparent(100, 80);
    // The bounds need not have a visible pixel in any corner. Here x runs from 12 to 70 and y from
    // 9 to 61, both ends included, which gives 59 x 53.
    setAlpha(image, 12, 40, 255);
    setAlpha(image, 70, 9, 128);
    setAlpha(image, 33, 61, 3);
    const QImage result = Snapshot::trimmed(image);
    EXPECT_EQ(result.size(), QSize(70 - 12 + 1, 61 - 9 + 1));
    // The crop moves (12, 40) to (12 - 12, 40 - 9) = (0, 31).
    EXPECT_EQ(result.pixelColor(0, 31), image.pixelColor(12, 40));
}

TEST(SnapshotTrimmed, OpaqueImageIsUnchanged) {
    // This format has no alpha channel, so every pixel counts as visible and the bounds are the
    // full image.
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    EXPECT_EQ(Snapshot::trimmed(image).size(), QSize(16, 9));
}

TEST(SnapshotTrimmed, NullImageIsReturnedAsIs) { EXPECT_TRUE(Snapshot::trimmed(QImage()).isNull()); }

TEST(SnapshotImage, BitmapRowsBecomeImageRows) {
    // Pixels go row by row, four bytes each: red and green on the first row, then half-clear blue
    // and a fully clear pixel on the second.
    Bitmap bitmap{2, 2, false, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 0, 0, 0, 0}};
    const QImage image = Snapshot::toImage(bitmap);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0, 255));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(0, 255, 0, 255));
    EXPECT_EQ(image.pixelColor(0, 1).alpha(), 128);
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
}

TEST(SnapshotImage, ShortPixelDataGivesNoImage) {
    // A 4 x 4 bitmap needs 64 bytes and has 10. The result is a null image rather than one that
    // reads past the data; a width of 0 gives the same.
    EXPECT_TRUE(Snapshot::toImage(Bitmap{4, 4, true, std::vector<std::uint8_t>(10)}).isNull());
    EXPECT_TRUE(Snapshot::toImage(Bitmap{0, 4, true, {}}).isNull());
}

TEST(SnapshotSettings, TwiceThePointSizePlus160WithTransparency) {
    CapturableWindow window;
    window.frame = Rect(10, 20, 900, 640);
    const ImageSettings settings = Snapshot::settingsFor(window);
    // 900 * 2 + 160 = 1960, and for the height 640 * 2 + 160 = 1440. The window's position plays
    // no part.
    EXPECT_EQ(settings.pixelWidth, 1960);
    EXPECT_EQ(settings.pixelHeight, 1440);
    EXPECT_TRUE(settings.keepsTransparency);

    // Fractions are cut off, not rounded: 640.75 * 2 + 160 = 1441.5 gives 1441, and 480.3 * 2 +
    // 160 = 1120.6 gives 1120.
    window.frame = Rect(0, 0, 640.75, 480.3);
    EXPECT_EQ(Snapshot::settingsFor(window).pixelWidth, 1441);
    EXPECT_EQ(Snapshot::settingsFor(window).pixelHeight, 1120);
}

// The default height of 500 is above the displays window's limit, so that rule matters only where
// a test passes a height.
CapturableWindow window(std::uint64_t id, std::optional<std::string> application, std::string title,
                        double height = 500) {
    CapturableWindow w;
    w.windowId = id;
    w.application = std::move(application);
    w.title = std::move(title);
    w.frame = Rect(0, 0, 700, height);
    return w;
}

TEST(SnapshotChoice, SettingsWindowIsTheFirstOfThisApplicationTitledVistrel) {
    const std::vector<CapturableWindow> windows = {
        window(1, std::optional<std::string>("org.other"), "Vistrel"),
        window(2, std::optional<std::string>("app.vistrel"), "Vistrel Help"),
        window(3, std::optional<std::string>("app.vistrel"), "Vistrel"),
        window(4, std::optional<std::string>("app.vistrel"), "Vistrel"),
    };
    // The first has another owner and the second has a longer title, so the title must match in
    // full. Of the two that fit, the earlier one wins.
    EXPECT_EQ(Snapshot::settingsWindow(windows, "app.vistrel")->windowId, 3u);
    EXPECT_FALSE(Snapshot::settingsWindow(windows, "app.missing").has_value());
}

TEST(SnapshotChoice, WindowsWithoutAnApplicationBelongToAnApplicationWithoutAnIdentifier) {
    const std::vector<CapturableWindow> windows = {
        window(1, std::optional<std::string>("app.vistrel"), "Vistrel"),
        window(2, std::nullopt, "Vistrel"),
        window(3, std::nullopt, "Vistrel"),
    };
    // An absent identifier matches only windows that have no application; it is not a wildcard, or
    // window 1 would have been chosen.
    EXPECT_EQ(Snapshot::settingsWindow(windows, std::nullopt)->windowId, 2u);
    EXPECT_EQ(Snapshot::settingsWindow(windows, "app.vistrel")->windowId, 1u);
    // The reverse holds too: a window without an application never passes for one of a named
    // application.
    EXPECT_EQ(Snapshot::settingsWindow({windows[1]}, "app.vistrel"), std::nullopt);
}

TEST(SnapshotChoice, DisplaysWindowMustBeOwnedAndTallerThan200Points) {
    const std::string owner = "org.gnome.Settings";
    const std::vector<CapturableWindow> windows = {
        window(1, std::nullopt, "Displays", 600),
        window(2, std::optional<std::string>(owner), "Displays", 150),
        window(3, std::optional<std::string>(owner), "Displays", 200),
        window(4, std::optional<std::string>(owner), "Displays", 200.5),
        window(5, std::optional<std::string>(owner), "Displays", 700),
    };
    // The limit is exclusive: exactly 200 fails and 200.5 passes. Window 5 is taller but comes
    // later, so the choice is the first that fits and not the tallest.
    EXPECT_EQ(Snapshot::displaysWindow(windows, owner)->windowId, 4u);
    EXPECT_FALSE(Snapshot::displaysWindow({windows[0], windows[1], windows[2]}, owner).has_value());
}

}  // namespace
}  // namespace vistrel
