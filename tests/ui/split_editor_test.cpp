/*
 * Drives a SplitEditor widget with synthetic mouse and key events and checks the pane shares it
 * writes back. The fixture holds the Layout and hands the editor a read function and a write
 * function, so an edit travels from event to editor to layout, and the tests assert on the layout
 * and the write count. A test calls make() before anything else, because there is no editor until
 * then. Most cases use a 5120-pixel monitor on a 600-point-wide editor, where one 16-pixel step is
 * 1/320 of the width and 60 points are 0.1 of it.
 */
#include "settings/split_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <memory>

#include "artifacts.h"
#include "model/physical_display.h"
#include "settings/settings_style.h"

namespace vistrel {
namespace {

PhysicalDisplay monitor(std::int64_t pixelWidth, std::int64_t pixelHeight = 1440) {
    PhysicalDisplay physical;
    physical.id = 7;
    physical.pixelWidth = pixelWidth;
    physical.pixelHeight = pixelHeight;
    // Points equal pixels here, so the monitor has a scale of 1 and starts at the origin.
    physical.pointBounds = Rect(0, 0, static_cast<double>(pixelWidth), static_cast<double>(pixelHeight));
    physical.maxRefresh = 60;
    return physical;
}

// An editor over a layout held by the test, counting every write to it.
class SplitEditorTest : public ::testing::Test {
protected:
    // Builds a new editor and drops any earlier one. Only the shares are replaced: the write count
    // and the layout's other fields keep their values, and doubledPane must be set before the call
    // because it is passed to the constructor.
    void make(PhysicalDisplay physical, std::vector<double> fractions, int width = 600) {
        layout.fractions = std::move(fractions);
        editor = std::make_unique<SplitEditor>(
            LayoutBinding{[this] { return layout; },
                          [this](const Layout& next) {
                              layout = next;
                              ++writes;
                          }},
            physical,
            std::vector<QColor>{SettingsStyle::paneBlue(), SettingsStyle::panePurple(),
                                SettingsStyle::paneTeal()},
            doubledPane);
        editor->resize(width, 150);
    }

    // Presses on handle i's centre, moves by each offset in turn (points from the press),
    // and releases at the last one.
    void drag(std::size_t handle, std::initializer_list<double> offsets, double dy = 0) {
        // Taken once, before the moves: each write can shift the handle, while the offsets stay
        // relative to the point first pressed. Rounding to whole points does not alter the
        // distance dragged.
        const QPoint press = editor->handleCenter(handle).toPoint();
        QTest::mousePress(editor.get(), Qt::LeftButton, {}, press);
        QPoint at = press;
        for (double dx : offsets) {
            at = press + QPoint(static_cast<int>(dx), static_cast<int>(dy));
            QTest::mouseMove(editor.get(), at);
        }
        QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, at);
    }

    // Declared before the editor, so it is destroyed after the editor whose binding reads and
    // writes it.
    Layout layout;
    int writes = 0;
    std::unique_ptr<SplitEditor> editor;
    QString doubledPane = QStringLiteral("HiDPI");
};

TEST_F(SplitEditorTest, BoxesAreDrawnToScaleWithAGapOfTwo) {
    make(monitor(5120), {0.5, 0.5});
    const std::vector<QRectF> boxes = editor->paneBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_DOUBLE_EQ(boxes[0].left(), 0);
    // The gap comes off before the shares are applied: (600 - 2) * 0.5 = 298, which puts the
    // second box at 298 + 2 = 300.
    EXPECT_DOUBLE_EQ(boxes[0].width(), 298);
    EXPECT_DOUBLE_EQ(boxes[1].left(), 300);
    EXPECT_DOUBLE_EQ(boxes[1].width(), 298);
    EXPECT_DOUBLE_EQ(boxes[0].height(), 150);
    EXPECT_EQ(editor->handleCenter(0), QPointF(300, 75));
    // Centred on the handle: 300 - 28 / 2 = 286 across and 75 - 74 / 2 = 38 down.
    EXPECT_EQ(editor->handleHitArea(0), QRectF(286, 38, 28, 74));
}

TEST_F(SplitEditorTest, SixtyPointDragOnSixHundredPointsGives3072And2048Pixels) {
    make(monitor(5120), {0.5, 0.5});
    drag(0, {60});
    const double u = 16.0 / 5120;
    // 60 of 600 points add 0.1 to the left share, and 0.6 * 320 is 192 steps. The right share is
    // whatever the left one leaves, and the vectors are compared exactly.
    EXPECT_EQ(layout.fractions, (std::vector<double>{192 * u, 1 - 192 * u}));
    EXPECT_EQ(layout.pixelWidths(5120), (std::vector<std::int64_t>{3072, 2048}));
    EXPECT_FALSE(editor->dragStart().has_value());
}

TEST_F(SplitEditorTest, DragStartsOnlyAfterTenPointsAndWritesAtEveryMove) {
    make(monitor(5120), {0.5, 0.5});
    const QPoint press = editor->handleCenter(0).toPoint();
    QTest::mousePress(editor.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(editor.get(), press + QPoint(6, 0));
    // The distance counts from the press, not along the path: the pointer has now travelled more
    // than ten points in total but is only nine away from where it began.
    QTest::mouseMove(editor.get(), press + QPoint(0, 9));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(editor->dragStart().has_value());

    // Ten points from the press the drag begins, with the whole translation.
    QTest::mouseMove(editor.get(), press + QPoint(10, 0));
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(editor->dragStart().has_value());
    EXPECT_EQ(*editor->dragStart(), (std::vector<double>{0.5, 0.5}));
    // 10 / 600 of 320 steps is 5.33, so the divider goes from step 160 to 165.33, which rounds to
    // 165.
    EXPECT_DOUBLE_EQ(layout.fractions[0], 165 * 16.0 / 5120);

    // Every later step starts again from the snapshot, not from the last write.
    QTest::mouseMove(editor.get(), press + QPoint(60, 0));
    EXPECT_DOUBLE_EQ(layout.fractions[0], 192 * 16.0 / 5120);
    QTest::mouseMove(editor.get(), press + QPoint(61, 0));
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(*editor->dragStart(), (std::vector<double>{0.5, 0.5}));
    // 61 points are 32.53 steps, and 192.53 rounds to 193. Adding 61 points to the previous write
    // would have landed far beyond that.
    EXPECT_DOUBLE_EQ(layout.fractions[0], 193 * 16.0 / 5120);

    QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, press + QPoint(61, 0));
    EXPECT_FALSE(editor->dragStart().has_value());
    // The three writes belong to the three moves past the threshold; the release ends the drag
    // without adding one.
    EXPECT_EQ(writes, 3);
}

TEST_F(SplitEditorTest, ShortPressWritesNothing) {
    make(monitor(5120), {0.5, 0.5});
    drag(0, {4});
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(layout.fractions, (std::vector<double>{0.5, 0.5}));
}

TEST_F(SplitEditorTest, PressOutsideTheHitAreaDoesNotDrag) {
    make(monitor(5120), {0.5, 0.5});
    // The hit area spans x from 286 to 314, so 315 lies just outside it, and no later movement can
    // turn this press into a drag.
    const QPoint outside(300 + 15, 75);
    QTest::mousePress(editor.get(), Qt::LeftButton, {}, outside);
    QTest::mouseMove(editor.get(), outside + QPoint(80, 0));
    QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, outside + QPoint(80, 0));
    EXPECT_EQ(writes, 0);
    // The hit area reaches 10 points beyond the capsule's edge.
    const QPoint edge(300 + 13, 75 + 36);
    QTest::mousePress(editor.get(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(editor.get(), edge + QPoint(60, 0));
    QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, edge + QPoint(60, 0));
    EXPECT_EQ(writes, 1);
}

// One drag, in points from the press, and the left share it must end at.
struct ClampCase {
    double offset;
    double expectedLeft;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ClampCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ClampCase& value, std::ostream* out) { *out << value.offset << " points"; }

class SplitEditorClampTest : public SplitEditorTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(SplitEditorClampTest, PanesNeverGetNarrowerThan640Pixels) {
    make(monitor(5120), {0.5, 0.5});
    drag(0, {GetParam().offset});
    EXPECT_DOUBLE_EQ(layout.fractions[0], GetParam().expectedLeft);
    EXPECT_DOUBLE_EQ(layout.fractions[0] + layout.fractions[1], 1.0);
    const std::vector<std::int64_t> pixels = layout.pixelWidths(5120);
    EXPECT_GE(pixels[0], 640);
    EXPECT_GE(pixels[1], 640);
}

// 640 / 5120 is 0.125, hence the limits 0.125 and 0.875. The offsets of -240 and 230 pass them
// only slightly: -240 points ask for a share of 0.1, or 512 pixels, and 230 points leave the right
// pane about 597. The offsets of 1000 go well outside the widget.
INSTANTIATE_TEST_SUITE_P(FarLeftAndFarRight, SplitEditorClampTest,
                         ::testing::Values(ClampCase{-1000, 0.125}, ClampCase{-240, 0.125},
                                           ClampCase{1000, 0.875}, ClampCase{230, 0.875}));

TEST_F(SplitEditorTest, SnapsToSixteenPixelStepsOnA3440PixelMonitor) {
    make(monitor(3440), {0.5, 0.5});
    drag(0, {-120});
    // -120 points ask for a share of 0.3, which is 1032 pixels or 64.5 steps. The half rounds up
    // to 65 steps, and 65 * 16 = 1040. The width is 215 steps, so an even split is not on the grid
    // to begin with.
    EXPECT_DOUBLE_EQ(layout.fractions[0], 0.3023255813953488);
    EXPECT_EQ(layout.pixelWidths(3440)[0], 1040);
}

TEST_F(SplitEditorTest, ThreePanesHandleZeroKeepsThePairsSumAndTheThirdPane) {
    make(monitor(5120), {0.25, 0.5, 0.25});
    drag(0, {45});
    EXPECT_NE(layout.fractions[0], 0.25);
    EXPECT_DOUBLE_EQ(layout.fractions[0] + layout.fractions[1], 0.75);
    // Compared exactly, because a pane outside the dragged pair must keep its stored value; the
    // pair's sum is recomputed and gets a floating-point tolerance.
    EXPECT_EQ(layout.fractions[2], 0.25);
}

TEST_F(SplitEditorTest, ThreePanesHandleOneMovesOnlyTheLastPair) {
    make(monitor(5120), {0.25, 0.5, 0.25});
    drag(1, {-30});
    EXPECT_EQ(layout.fractions[0], 0.25);
    EXPECT_DOUBLE_EQ(layout.fractions[1] + layout.fractions[2], 0.75);
    // -30 points take 0.05 from the middle pane, which falls from 0.5 to 0.45 while the last pane
    // gains the same amount.
    EXPECT_LT(layout.fractions[1], 0.5);
}

TEST_F(SplitEditorTest, ReturningToTheStartPutsAnOffGridShareOnTheGrid) {
    // 0.33 of 5120 pixels is 1689.6 pixels, 105.6 steps of 16.
    make(monitor(5120), {0.33, 0.67});
    // The move to 30 is needed to pass the ten-point threshold. The move back to 0 then still
    // writes, and the unchanged share is snapped from 105.6 to 106 steps.
    drag(0, {30, 0});
    EXPECT_DOUBLE_EQ(layout.fractions[0], 106 * 16.0 / 5120);
    EXPECT_DOUBLE_EQ(layout.fractions[0] + layout.fractions[1], 1.0);
}

TEST_F(SplitEditorTest, EachDragTakesAFreshSnapshot) {
    make(monitor(5120), {0.5, 0.5});
    drag(0, {60});
    drag(0, {60});
    // The second drag starts from 0.6: 0.7 is 224 steps.
    EXPECT_DOUBLE_EQ(layout.fractions[0], 224 * 16.0 / 5120);
}

TEST_F(SplitEditorTest, DragWhoseReleaseWasLostLeavesNoSnapshotForTheNext) {
    make(monitor(5120), {0.25, 0.5, 0.25});
    // A drag whose release never arrives, as when another client takes the pointer.
    const QPoint first = editor->handleCenter(0).toPoint();
    QTest::mousePress(editor.get(), Qt::LeftButton, {}, first);
    QTest::mouseMove(editor.get(), first + QPoint(60, 0));
    ASSERT_TRUE(editor->dragStart().has_value());

    // Meanwhile the pane count changes elsewhere; the next drag starts from that layout.
    layout.fractions = {0.5, 0.5};
    const QPoint second = editor->handleCenter(0).toPoint();
    // Sent by hand as a second press with no release in between, so the editor meets it while the
    // first drag's snapshot is still held.
    QMouseEvent press(QEvent::MouseButtonPress, second, editor->mapToGlobal(second), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.get(), &press);
    QTest::mouseMove(editor.get(), second + QPoint(60, 0));
    QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, second + QPoint(60, 0));
    const double u = 16.0 / 5120;
    // Counted from the new even split, 0.5 + 0.1 is 192 steps. The old snapshot had three shares
    // and a first one of 0.25, so reusing it would give a different result.
    EXPECT_EQ(layout.fractions, (std::vector<double>{192 * u, 1 - 192 * u}));
    EXPECT_FALSE(editor->dragStart().has_value());
}

TEST_F(SplitEditorTest, PairNarrowerThanTwoSmallestPanesLeavesTheRightOne640Pixels) {
    make(monitor(5120), {0.1, 0.1, 0.8});
    // The pair holds 0.2 of 5120, or 1024 pixels, less than two panes of 640. Even a move of zero
    // applies the limits: the right pane gets 640 and the left one keeps the remaining 384.
    editor->moveDivider(0, 0);
    EXPECT_DOUBLE_EQ(layout.fractions[1], 640.0 / 5120);
    EXPECT_DOUBLE_EQ(layout.fractions[0] + layout.fractions[1], 0.2);
}

TEST_F(SplitEditorTest, HandleOutsideTheLayoutChangesNothing) {
    make(monitor(5120), {0.5, 0.5});
    // Two panes have a single divider, handle 0, so index 1 is the first one out of range.
    editor->moveDivider(1, 0.1);
    EXPECT_EQ(writes, 0);
}

TEST_F(SplitEditorTest, DefaultLayoutLabelsOnA5120By1440Monitor) {
    make(monitor(5120), {0.25, 0.5, 0.25});
    const std::vector<std::vector<QString>> expected = {
        {"Pane 1", "1280 px", "looks like 1280\u00D71440"},
        {"Pane 2", "2560 px", "looks like 2560\u00D71440"},
        {"Pane 3", "1280 px", "looks like 1280\u00D71440"},
    };
    EXPECT_EQ(editor->paneLabels(), expected);
}

// A pane at double resolution is named in the platform's word for it.
TEST_F(SplitEditorTest, DoubledPanesSayWhatThePlatformDrawsThem) {
    for (const QString& word : {QStringLiteral("HiDPI"), QStringLiteral("scaled")}) {
        doubledPane = word;
        make(monitor(5120), {0.25, 0.5, 0.25});
        // 1080 is below the monitor's height of 1440 and brings the word into the caption; the
        // matching height of 1440 further down must leave it out. The layout is changed after
        // make(), so the labels have to be worked out from the current layout.
        layout.looksLikeHeight = 1080;
        for (const auto& lines : editor->paneLabels())
            EXPECT_TRUE(lines[2].endsWith(u' ' + word)) << lines[2].toStdString();
        layout.looksLikeHeight = 1440;
        for (const auto& lines : editor->paneLabels()) EXPECT_FALSE(lines[2].endsWith(u' ' + word));
    }
}

// The narrowest pane's box has room for its number and width only: its caption is left
// out rather than drawn too small to read; a wider box keeps all three lines as they are.
TEST_F(SplitEditorTest, ANarrowBoxDropsItsCaptionInsteadOfShrinkingIt) {
    make(monitor(5120), {0.125, 0.75, 0.125});
    const std::vector<QRectF> boxes = editor->paneBoxes();
    const std::vector<std::vector<QString>> labels = editor->paneLabels();
    struct Case {
        std::size_t pane;
        // Two gaps leave 596 points, so the outer boxes are 74.5 wide and the middle one 447,
        // before the padding on both sides is taken off.
        std::size_t lines;
    } cases[] = {{0, 2}, {1, 3}, {2, 2}};
    for (const Case& c : cases) {
        const auto fitted =
            SplitEditor::fitLines(labels[c.pane], boxes[c.pane].width() - 2 * SplitEditor::kLabelPadding);
        ASSERT_EQ(fitted.size(), c.lines) << "pane " << c.pane;
        EXPECT_EQ(fitted[0].text, labels[c.pane][0]);
        EXPECT_EQ(fitted[1].text, labels[c.pane][1]);
        for (const auto& line : fitted) {
            EXPECT_GE(line.font.pixelSize(), SplitEditor::kReadablePixels) << line.text.toStdString();
        }
        if (c.lines == 3) {
            EXPECT_EQ(fitted[2].text, labels[c.pane][2]);
            EXPECT_EQ(fitted[2].font.pixelSize(), SettingsStyle::captionFont().pixelSize());
        }
    }
}

// A pointer move with no button held, as the window system delivers it while hovering.
void hover(QWidget* widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

TEST_F(SplitEditorTest, HoveringAHandleShowsTheResizeCursor) {
    make(monitor(5120), {0.5, 0.5});
    hover(editor.get(), QPoint(100, 75));
    EXPECT_EQ(editor->cursor().shape(), Qt::ArrowCursor);
    hover(editor.get(), QPoint(313, 75));
    EXPECT_EQ(editor->cursor().shape(), Qt::SplitHCursor);
    hover(editor.get(), QPoint(400, 75));
    EXPECT_EQ(editor->cursor().shape(), Qt::ArrowCursor);
    // Near the top of the hit area, which runs from y 38 to 112: its full height counts, not only
    // the middle.
    hover(editor.get(), QPoint(300, 40));
    EXPECT_EQ(editor->cursor().shape(), Qt::SplitHCursor);
    // Sent while the resize cursor is showing, so the arrow that follows can only come from
    // handling the leave event.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(editor.get(), &leave);
    EXPECT_EQ(editor->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(SplitEditorTest, RendersTheDefaultLayoutAsAnArtifact) {
    make(monitor(5120), {0.25, 0.5, 0.25});
    EXPECT_TRUE(test::saveArtifact(*editor, QStringLiteral("split_editor.png")));
}

TEST_F(SplitEditorTest, ArrowKeysMoveTheFocusedDividerInSnapSteps) {
    make(monitor(5120), {0.25, 0.5, 0.25});
    editor->show();
    // A widget reports focus only while its window is active, so showing and activating come
    // before setFocus().
    QApplication::setActiveWindow(editor.get());
    editor->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(editor->hasFocus());
    const double u = 16.0 / 5120;
    const auto pixels = [this] { return layout.pixelWidths(5120); };

    QTest::keyClick(editor.get(), Qt::Key_Right);
    // The first pane starts at 80 steps of 16 pixels, and one press makes it 81, or 1296. The
    // middle pane gives up those 16 pixels.
    EXPECT_EQ(pixels(), (std::vector<std::int64_t>{1296, 2544, 1280}));
    QTest::keyClick(editor.get(), Qt::Key_Right);
    QTest::keyClick(editor.get(), Qt::Key_Right);
    QTest::keyClick(editor.get(), Qt::Key_Left);
    EXPECT_EQ(pixels(), (std::vector<std::int64_t>{1312, 2528, 1280}));
    EXPECT_DOUBLE_EQ(layout.fractions[0], 82 * u);
    EXPECT_FALSE(editor->dragStart()) << "each press starts from where the divider is";

    // Down picks the second divider, which moves alone.
    QTest::keyClick(editor.get(), Qt::Key_Down);
    EXPECT_EQ(editor->focusedHandle(), 1u);
    QTest::keyClick(editor.get(), Qt::Key_Left);
    EXPECT_EQ(pixels(), (std::vector<std::int64_t>{1312, 2512, 1296}));

    // The smallest pane stops the divider, as a drag does.
    for (int k = 0; k < 200; ++k) QTest::keyClick(editor.get(), Qt::Key_Right);
    EXPECT_EQ(pixels().back(), 640);
    QTest::keyClick(editor.get(), Qt::Key_Up);
    EXPECT_EQ(editor->focusedHandle(), 0u);
    for (int k = 0; k < 200; ++k) QTest::keyClick(editor.get(), Qt::Key_Left);
    EXPECT_EQ(pixels().front(), 640);
}

}  // namespace
}  // namespace vistrel
