#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "model/layout.h"
#include "model/physical_display.h"

namespace vistrel {

// Reads and writes one layout held elsewhere (the settings window passes the
// controller's own, so every write is saved by the controller).
struct LayoutBinding {
    std::function<Layout()> get;
    std::function<void(const Layout&)> set;
};

// The interactive picture of the split: one box per pane drawn to scale, and a handle
// between each two neighbouring panes that moves their boundary in 16-pixel steps,
// never making a pane narrower than 640 pixels. The layout is written at every step of
// a drag.
class SplitEditor : public QWidget {
    Q_OBJECT

public:
    static constexpr double kGap = 2;
    static constexpr double kCornerRadius = 6;
    static constexpr double kFillOpacity = 0.85;
    static constexpr double kLabelPadding = 4;
    static constexpr double kLabelMinimumScale = 0.6;
    // No label line is drawn smaller than this (pixels): the caption line is left out
    // where it does not fit at its own size, the others are cut short beyond it.
    static constexpr int kReadablePixels = 10;
    static constexpr double kHandleWidth = 8;
    static constexpr double kHandleHeight = 54;
    static constexpr double kHandleHitMargin = 10;
    static constexpr double kDragThreshold = 10;
    static constexpr double kSmallestPanePixels = 640;
    static constexpr double kStepPixels = 16;

    // `doubledPane` names a pane at double resolution in its box (PlatformTexts::doubledPane).
    SplitEditor(LayoutBinding layout, PhysicalDisplay physical, std::vector<QColor> colors,
                QString doubledPane, QWidget* parent = nullptr);

    // The monitor whose width scales the boxes and the drag arithmetic.
    void setPhysical(const PhysicalDisplay& physical);
    const PhysicalDisplay& physical() const { return physical_; }

    // Moves handle `i` (the boundary after pane i) by `share` of the editor's width,
    // measured from the fractions of the moment the drag began, and writes the result.
    void moveDivider(std::size_t i, double share);

    const std::optional<std::vector<double>>& dragStart() const { return dragStart_; }
    std::size_t focusedHandle() const { return focusedHandle_; }

    // Geometry for an editor of the current size, in the widget's coordinates.
    std::vector<QRectF> paneBoxes() const;
    QPointF handleCenter(std::size_t i) const;
    QRectF handleHitArea(std::size_t i) const;
    // The three text lines of each pane's box.
    std::vector<std::vector<QString>> paneLabels() const;

    // A box's lines as drawn inside `width` points: each with the font it is drawn in,
    // elided where even that font is too wide.
    struct FittedLine {
        QString text;
        QFont font;
        bool caption = false;
    };
    static std::vector<FittedLine> fitLines(const std::vector<QString>& lines, double width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Left and Right move the focused divider by one 16-pixel step, Up and Down pick the
    // other divider.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<std::size_t> handleAt(QPointF position) const;
    void updateHover(QPointF position);
    void paintBox(QPainter& painter, const QRectF& box, const QColor& color,
                  const std::vector<QString>& lines) const;
    void paintHandle(QPainter& painter, QPointF center, bool focused) const;

    LayoutBinding layout_;
    PhysicalDisplay physical_;
    std::vector<QColor> colors_;
    QString doubledPane_;
    std::optional<std::vector<double>> dragStart_;

    // The pointer gesture on a handle: pressed at `pressPosition`; becomes a drag once
    // the pointer has moved kDragThreshold from there.
    struct Gesture {
        std::size_t handle = 0;
        QPointF pressPosition;
        bool dragging = false;
    };
    std::optional<Gesture> gesture_;
    bool hovering_ = false;
    // The divider the arrow keys move.
    std::size_t focusedHandle_ = 0;
};

}  // namespace vistrel
