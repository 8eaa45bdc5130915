// The GNOME compositor surface's layer tree without mutter: what the surface shows of it,
// and when changes made in batches are shown.
#include "platform/gnome/gnome_layer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gnome/frame_picture.h"

namespace vistrel::gnome {
namespace {

constexpr QRgb kBlack = 0xff000000, kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff;

// Maps channels from 0–255 to 0–1. The constants above use only 0 and 255, which become exactly
// 0.0 and 1.0, so backgrounds can be compared for equality.
Color colour(QRgb rgb) {
    return {qRed(rgb) / 255.0, qGreen(rgb) / 255.0, qBlue(rgb) / 255.0, qAlpha(rgb) / 255.0};
}

// Without a background the layer has no colour of its own, and shownColourAt() looks through it.
// The setters are ordinary changes: called while a batch is open on this thread, they would wait
// for its commit.
std::shared_ptr<GnomeLayer> layer(Rect frame, std::optional<QRgb> background = std::nullopt) {
    auto l = std::make_shared<GnomeLayer>();
    l->setFrame(frame);
    if (background) l->setBackgroundColor(colour(*background));
    return l;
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

// The colour of the topmost shown layer with a background at `p`, in the root's points;
// black where there is none, as an opaque surface shows.
QRgb shownColourAt(const GnomeLayer& root, QPointF p) {
    QRgb shown = kBlack;
    // The list runs from bottom to top, so the loop goes on to the end and the last match wins.
    // Contents are not looked at, only backgrounds.
    for (const ShownLayer& l : shownLayers(root)) {
        if (l.background && l.frame.contains(p)) {
            shown =
                qRgb(static_cast<int>(l.background->red * 255), static_cast<int>(l.background->green * 255),
                     static_cast<int>(l.background->blue * 255));
        }
    }
    return shown;
}

// Each case builds a tree and names the layers expected after the root, which is always the first
// entry. Expected frames are in the root's points, so they also check that offsets are added up on
// the way down.
TEST(GnomeLayerShown, ListsTheTreeInTheOrderItIsDrawn) {
    struct Shown {
        Rect frame;  // in the root's points
        QRgb colour;
    };
    struct Case {
        const char* what;
        std::function<std::shared_ptr<GnomeLayer>()> tree;
        std::vector<Shown> shown;  // after the root, bottom to top
    };
    const std::vector<Case> cases = {
        {"a sublayer's frame is in its superlayer's points",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto outer = layer({4, 0, 4, 4}, kBlue);
             // At (1, 2) inside a layer at (4, 0), so it is expected at (5, 2) in the root's
             // points.
             outer->addSublayer(layer({1, 2, 2, 2}, kRed));
             root->addSublayer(outer);
             return root;
         },
         {{{4, 0, 4, 4}, kBlue}, {{5, 2, 2, 2}, kRed}}},
        {"sublayers are drawn in the order added, the later on top",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             root->addSublayer(layer({0, 0, 4, 4}, kRed));
             root->addSublayer(layer({0, 0, 4, 4}, kBlue));
             root->addSublayer(layer({4, 0, 4, 4}, kGreen));
             return root;
         },
         {{{0, 0, 4, 4}, kRed}, {{0, 0, 4, 4}, kBlue}, {{4, 0, 4, 4}, kGreen}}},
        {"a hidden layer hides its sublayers too",
         [] {
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto hidden = layer({0, 0, 4, 4}, kRed);
             hidden->addSublayer(layer({0, 0, 2, 2}, kGreen));
             // Only the outer layer is marked hidden; its green sublayer must vanish with it,
             // leaving the blue sibling as the one entry after the root.
             hidden->setHidden(true);
             root->addSublayer(hidden);
             root->addSublayer(layer({4, 0, 4, 4}, kBlue));
             return root;
         },
         {{{4, 0, 4, 4}, kBlue}}},
        {"a layer's sublayers are above it and below its later siblings",
         [] {
             // The walk goes depth first: low, then its green sublayer, then the red sibling that
             // covers both.
             auto root = layer({0, 0, 8, 4}, kBlack);
             auto low = layer({0, 0, 4, 4}, kBlue);
             low->addSublayer(layer({0, 0, 2, 2}, kGreen));
             root->addSublayer(low);
             root->addSublayer(layer({0, 0, 8, 4}, kRed));
             return root;
         },
         {{{0, 0, 4, 4}, kBlue}, {{0, 0, 2, 2}, kGreen}, {{0, 0, 8, 4}, kRed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto root = c.tree();
        const auto shown = shownLayers(*root);
        // Stops the test on a mismatch, since the loop below indexes shown up to this size.
        ASSERT_EQ(shown.size(), c.shown.size() + 1);
        EXPECT_EQ(shown[0].layer, root.get());
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            const Rect& f = c.shown[i].frame;
            EXPECT_EQ(shown[i + 1].frame, QRectF(f.minX(), f.minY(), f.width(), f.height())) << i;
            EXPECT_EQ(shown[i + 1].background, colour(c.shown[i].colour)) << i;
        }
    }
}

TEST(GnomeLayerShown, ContentsAreShownAsSet) {
    auto root = layer({0, 0, 8, 4}, kBlack);
    auto pane = layer({2, 0, 4, 4}, kBlue);
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(kRed);
    const std::shared_ptr<Surface> picture = std::make_shared<FramePicture>(image);
    pane->setContents(picture);
    root->addSublayer(pane);
    const auto shown = shownLayers(*root);
    ASSERT_EQ(shown.size(), 2u);
    // Contents are a variant, and get_if gives null when it holds another kind. The pointers are
    // then compared, so the very surface that was set must come out, not a copy of its picture.
    const auto* contents = std::get_if<std::shared_ptr<Surface>>(&shown[1].contents);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->get(), picture.get());
}

// Records the areas a root layer reports as changed.
class RecordingSink : public LayerSink {
public:
    // Runs on whichever thread makes or commits the change, hence the lock.
    void changed(QRectF area) override {
        std::lock_guard guard(mutex_);
        areas_.push_back(area);
    }
    // Hands over the areas and leaves the list empty, so each call returns what was reported since
    // the one before.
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
        // Adding the two layers above is itself reported; dropping those areas lets each test see
        // just its own.
        sink->take();
    }
    // Samples the middle of the pixel. QRectF::contains() counts edges as inside, so a
    // whole-number point such as (4, 1) would lie in both left and right.
    QRgb shownAt(QPoint p) { return shownColourAt(*root, QPointF(p) + QPointF(0.5, 0.5)); }

    std::shared_ptr<GnomeLayer> root = layer({0, 0, 8, 4}, kBlack);
    std::shared_ptr<GnomeLayer> left = layer({0, 0, 4, 4}, kBlue);
    std::shared_ptr<GnomeLayer> right = layer({4, 0, 4, 4}, kBlue);
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// The inner commit merely closes its own level. Up to the outer commit the getters already answer
// with the new values while shownLayers() still gives the old ones, so the test checks both sides.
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
    // Moving right's edge from 4 to 5 uncovers this column, and the root's black shows.
    EXPECT_TRUE(near(shownAt({4, 1}), kBlack));
    // The moved layer's old place is reported as well as its new one.
    QRectF reported;
    // A null rectangle united with another gives the other, so the sum starts clean. Left's (0, 0,
    // 4, 4) and right's old (4, 0, 4, 4) make (0, 0, 8, 4); without the old place, column 4 would
    // be missing.
    for (const QRectF& a : sink->take()) reported |= a;
    EXPECT_EQ(reported, QRectF(0, 0, 8, 4));
}

// Batches belong to the thread that opened them. The other thread's commit shows green while this
// thread's red stays pending, and its begin and commit must not count towards the batch open here.
// The join comes before the checks, so the order is certain.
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
    // The fixture's own pointer keeps the layer alive once the tree lets go of it, so it can be
    // used again below.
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
    // With no batch open, this must not upset the count of open batches: the next change still has
    // to show at once.
    GnomeLayer::commitChanges();
    left->setHidden(true);
    EXPECT_TRUE(near(shownAt({1, 1}), kBlack));
    // One change reports the layer's area before and after it. Hiding does not move the layer, so
    // the same rectangle comes twice.
    EXPECT_EQ(sink->take(), (std::vector<QRectF>{QRectF(0, 0, 4, 4), QRectF(0, 0, 4, 4)}));
    // A layer that no surface shows reports to none.
    auto loose = layer({0, 0, 2, 2}, kRed);
    loose->setHidden(true);
    EXPECT_TRUE(sink->take().empty());
}

// Both refused calls would close a loop in the tree, and a walk from the root relies on there
// being none. The probes show the tree unchanged: inner still covers left's corner, and left's own
// blue is still shown under the root at (3, 3).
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
