// The GNOME compositor surface's layer tree without mutter: what the painter draws of
// it onto an image, and when changes made in batches are shown.
#include "platform/gnome/gnome_layer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gnome/frame_picture.h"

namespace vistrel::gnome {
namespace {

constexpr QRgb kBlack = 0xff000000, kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff;

Color colour(QRgb rgb) {
    return {qRed(rgb) / 255.0, qGreen(rgb) / 255.0, qBlue(rgb) / 255.0, qAlpha(rgb) / 255.0};
}

std::shared_ptr<GnomeLayer> layer(Rect frame, std::optional<QRgb> background = std::nullopt) {
    auto l = std::make_shared<GnomeLayer>();
    l->setFrame(frame);
    if (background) l->setBackgroundColor(colour(*background));
    return l;
}

// A picture whose pixels are `rows`, top first.
std::shared_ptr<Surface> picture(const std::vector<std::vector<QRgb>>& rows) {
    QImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, rows[y][x]);
    return std::make_shared<FramePicture>(image);
}

std::shared_ptr<const Bitmap> bitmap(int width, int height, std::array<std::uint8_t, 4> rgba,
                                     bool premultiplied) {
    auto b = std::make_shared<Bitmap>();
    b->width = width;
    b->height = height;
    b->premultiplied = premultiplied;
    for (int i = 0; i < width * height; ++i) b->rgba.insert(b->rgba.end(), rgba.begin(), rgba.end());
    return b;
}

// The tree below `root` painted onto a `size` image filled with `under`, at `scale`
// device pixels a point, over `area` (the whole image when empty).
QImage paint(const GnomeLayer& root, QSize size, double scale = 1, QRegion area = {}, QRgb under = kBlack) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(under);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paintLayerTree(painter, root, area.isEmpty() ? QRegion(0, 0, 1 << 14, 1 << 14) : area);
    return image;
}

// Channels within `tolerance` of each other, alpha aside.
::testing::AssertionResult near(QRgb actual, QRgb expected, int tolerance = 2) {
    if (std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
        std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
        std::abs(qBlue(actual) - qBlue(expected)) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << std::hex << "0x" << (actual & 0xffffff) << " instead of 0x" << (expected & 0xffffff);
}

TEST(GnomeLayerPainter, DrawsTheTreeAsItsPropertiesSay) {
    struct Probe {
        QPoint at;
        QRgb colour;
    };
    struct Case {
        const char* what;
        std::function<std::shared_ptr<GnomeLayer>()> tree;  // a root of 8 x 4 points
        std::vector<Probe> probes;
        double scale = 1;
    };
    const std::vector<Case> cases = {
        {"a sublayer's frame is in its superlayer's points",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto outer = layer({4, 0, 4, 4}, kBlue);
             outer->addSublayer(layer({1, 2, 2, 2}, kRed));
             root->addSublayer(outer);
             return root;
         },
         {{{5, 2}, kRed}, {{6, 3}, kRed}, {{4, 1}, kBlue}, {{1, 2}, kBlack}}},
        {"the layer added later is on top; added again, a layer comes to the top",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto again = layer({0, 0, 4, 4}, kRed);
             root->addSublayer(again);
             root->addSublayer(layer({0, 0, 4, 4}, kBlue));
             root->addSublayer(again);
             root->addSublayer(layer({4, 0, 4, 4}, kBlue));
             root->addSublayer(layer({4, 0, 4, 4}, kGreen));
             return root;
         },
         {{{1, 1}, kRed}, {{5, 1}, kGreen}}},
        {"a hidden layer hides its sublayers too",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto hidden = layer({0, 0, 4, 4}, kRed);
             hidden->addSublayer(layer({0, 0, 2, 2}, kGreen));
             hidden->setHidden(true);
             root->addSublayer(hidden);
             return root;
         },
         {{{0, 0}, kBlack}, {{3, 3}, kBlack}}},
        {"a picture fills its frame, over the layer's background",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto pane = layer({2, 0, 4, 4}, kBlue);
             pane->setContents(picture({{kRed, kGreen}, {kGreen, kRed}}));
             pane->setFilter(LayerFilter::Nearest);
             root->addSublayer(pane);
             return root;
         },
         {{{2, 0}, kRed}, {{3, 1}, kRed}, {{4, 0}, kGreen}, {{5, 3}, kRed}, {{1, 0}, kBlack}}},
        {"a translucent background blends over what is below",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlue);
             auto veil = layer({0, 0, 8, 4});
             veil->setBackgroundColor({1, 0, 0, 0.5});
             root->addSublayer(veil);
             return root;
         },
         {{{3, 3}, qRgb(128, 0, 127)}}},
        {"a straight-alpha bitmap and a premultiplied one of the same colour look the same",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlue);
             auto straight = layer({0, 0, 4, 4});
             straight->setContents(bitmap(2, 2, {255, 0, 0, 128}, false));
             auto premultiplied = layer({4, 0, 4, 4});
             premultiplied->setContents(bitmap(2, 2, {128, 0, 0, 128}, true));
             root->addSublayer(straight);
             root->addSublayer(premultiplied);
             return root;
         },
         {{{1, 1}, qRgb(128, 0, 127)}, {{5, 1}, qRgb(128, 0, 127)}}},
        {"a bitmap without its bytes shows nothing but the background",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto cursor = layer({0, 0, 4, 4}, kGreen);
             auto empty = std::make_shared<Bitmap>();
             empty->width = 16;
             empty->height = 16;
             cursor->setContents(std::shared_ptr<const Bitmap>(empty));
             root->addSublayer(cursor);
             return root;
         },
         {{{1, 1}, kGreen}}},
        {"a layer partly under an opaque one shows where it is not covered",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             root->addSublayer(layer({0, 0, 6, 4}, kRed));
             root->addSublayer(layer({2, 0, 6, 4}, kBlue));
             return root;
         },
         {{{1, 1}, kRed}, {{2, 1}, kBlue}, {{7, 3}, kBlue}}},
        {"a picture with transparent pixels lets its background through",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto pane = layer({0, 0, 8, 4}, kBlue);
             pane->setContents(bitmap(1, 1, {0, 0, 0, 0}, true));
             root->addSublayer(pane);
             return root;
         },
         {{{4, 2}, kBlue}}},
        {"under a tree without an opaque layer the surface is black",
         [] {
             auto root = layer({0, 0, 8, 4});
             root->setBackgroundColor({1, 0, 0, 0.5});
             return root;
         },
         {{{4, 2}, qRgb(128, 0, 0)}}},
        {"points are scaled to the device: half a pixel a point",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             root->addSublayer(layer({4, 2, 4, 2}, kRed));
             return root;
         },
         {{{2, 1}, kRed}, {{3, 1}, kRed}, {{1, 1}, kBlack}, {{2, 0}, kBlack}},
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto root = c.tree();
        const QImage image = paint(*root, QSize(static_cast<int>(8 * c.scale), static_cast<int>(4 * c.scale)),
                                   c.scale, {}, kGreen);
        for (const Probe& p : c.probes) {
            EXPECT_TRUE(near(image.pixel(p.at), p.colour)) << "at " << p.at.x() << "," << p.at.y();
        }
    }
}

TEST(GnomeLayerPainter, TheNearestFilterKeepsPixelsWholeAndTheOthersBlendThem) {
    struct Case {
        LayerFilter filter;
        Rect frame;  // a 4 x 1 picture (red, red, blue, blue) magnified or shrunk into it
        bool blended;
    };
    const Case cases[] = {
        {LayerFilter::Nearest, {0, 0, 64, 4}, false},
        {LayerFilter::Linear, {0, 0, 64, 4}, true},
    };
    for (const Case& c : cases) {
        auto root = layer({0, 0, 64, 4}, kBlack);
        auto pane = layer(c.frame);
        pane->setContents(picture({{kRed, kRed, kBlue, kBlue}}));
        pane->setFilter(c.filter);
        root->addSublayer(pane);
        const QImage image = paint(*root, {64, 4});
        // Where red meets blue, in the middle of the row.
        bool blends = false;
        for (int x = 24; x < 40; ++x) {
            const QRgb p = image.pixel(x, 2);
            blends |= qRed(p) > 8 && qBlue(p) > 8;
        }
        EXPECT_EQ(blends, c.blended) << "filter " << static_cast<int>(c.filter);
    }
}

TEST(GnomeLayerPainter, PaintsOnlyTheAreaAsked) {
    auto root = layer({0, 0, 8, 4}, kRed);
    const QImage image = paint(*root, {8, 4}, 1, QRegion(2, 0, 2, 4), kBlue);
    EXPECT_TRUE(near(image.pixel(2, 1), kRed));
    EXPECT_TRUE(near(image.pixel(3, 3), kRed));
    EXPECT_TRUE(near(image.pixel(1, 1), kBlue));
    EXPECT_TRUE(near(image.pixel(4, 1), kBlue));
}

// Records the areas a root layer reports as changed.
class RecordingSink : public LayerSink {
public:
    void changed(QRectF area) override {
        std::lock_guard guard(mutex_);
        areas_.push_back(area);
    }
    std::vector<QRectF> take() {
        std::lock_guard guard(mutex_);
        return std::exchange(areas_, {});
    }

private:
    std::mutex mutex_;
    std::vector<QRectF> areas_;
};

class GnomeLayerBatches : public ::testing::Test {
protected:
    void SetUp() override {
        root->setSink(sink);
        root->addSublayer(left);
        root->addSublayer(right);
        sink->take();
    }
    QRgb shownAt(QPoint p) { return paint(*root, {8, 4}).pixel(p); }

    std::shared_ptr<GnomeLayer> root = layer({0, 0, 8, 4}, kBlack);
    std::shared_ptr<GnomeLayer> left = layer({0, 0, 4, 4}, kBlue);
    std::shared_ptr<GnomeLayer> right = layer({4, 0, 4, 4}, kBlue);
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(GnomeLayerBatches, NestedBatchesShowTogetherAtTheOutermostCommit) {
    GnomeLayer::beginChanges();
    left->setBackgroundColor(colour(kRed));
    GnomeLayer::beginChanges();
    right->setBackgroundColor(colour(kRed));
    right->setFrame({5, 0, 3, 4});
    GnomeLayer::commitChanges();
    // What was set answers at once; nothing is shown or reported yet.
    EXPECT_EQ(right->frame(), Rect(5, 0, 3, 4));
    EXPECT_TRUE(near(shownAt({1, 1}), kBlue));
    EXPECT_TRUE(near(shownAt({6, 1}), kBlue));
    EXPECT_TRUE(sink->take().empty());
    GnomeLayer::commitChanges();
    EXPECT_TRUE(near(shownAt({1, 1}), kRed));
    EXPECT_TRUE(near(shownAt({6, 1}), kRed));
    EXPECT_TRUE(near(shownAt({4, 1}), kBlack));
    // The moved layer's old place is reported as well as its new one.
    QRectF reported;
    for (const QRectF& a : sink->take()) reported |= a;
    EXPECT_EQ(reported, QRectF(0, 0, 8, 4));
}

TEST_F(GnomeLayerBatches, AnotherThreadsCommitShowsOnlyItsOwnChanges) {
    GnomeLayer::beginChanges();
    left->setBackgroundColor(colour(kRed));
    std::thread other([&] {
        GnomeLayer::beginChanges();
        right->setBackgroundColor(colour(kGreen));
        GnomeLayer::commitChanges();
    });
    other.join();
    EXPECT_TRUE(near(shownAt({6, 1}), kGreen));
    EXPECT_TRUE(near(shownAt({1, 1}), kBlue));
    GnomeLayer::commitChanges();
    EXPECT_TRUE(near(shownAt({1, 1}), kRed));
}

TEST_F(GnomeLayerBatches, TreeChangesInABatchWaitForItsCommit) {
    auto added = layer({0, 0, 2, 2}, kGreen);
    GnomeLayer::beginChanges();
    right->removeFromSuperlayer();
    left->addSublayer(added);
    EXPECT_TRUE(near(shownAt({6, 1}), kBlue));
    EXPECT_TRUE(near(shownAt({0, 0}), kBlue));
    GnomeLayer::commitChanges();
    EXPECT_TRUE(near(shownAt({6, 1}), kBlack));
    EXPECT_TRUE(near(shownAt({0, 0}), kGreen));
    // Moved to another superlayer, a layer leaves the first one.
    right->addSublayer(added);
    EXPECT_TRUE(near(shownAt({0, 0}), kBlue));
}

TEST_F(GnomeLayerBatches, OutsideABatchAChangeShowsAtOnceAndAStrayCommitDoesNothing) {
    GnomeLayer::commitChanges();
    left->setHidden(true);
    EXPECT_TRUE(near(shownAt({1, 1}), kBlack));
    EXPECT_EQ(sink->take(), (std::vector<QRectF>{QRectF(0, 0, 4, 4), QRectF(0, 0, 4, 4)}));
    // A layer that no surface shows reports to none.
    auto loose = layer({0, 0, 2, 2}, kRed);
    loose->setHidden(true);
    EXPECT_TRUE(sink->take().empty());
}

TEST_F(GnomeLayerBatches, ALayerCannotGoIntoItsOwnSubtree) {
    auto inner = layer({0, 0, 2, 2}, kGreen);
    left->addSublayer(inner);
    inner->addSublayer(left);
    left->addSublayer(left);
    EXPECT_TRUE(near(shownAt({0, 0}), kGreen));
    EXPECT_TRUE(near(shownAt({3, 3}), kBlue));
}

}  // namespace
}  // namespace vistrel::gnome
