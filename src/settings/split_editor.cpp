/*
 * Draws a layout's panes as boxes and turns drags and arrow keys into new pane fractions. Both
 * kinds of input end in moveDivider, which bounds and snaps the divider and writes the result
 * through the binding. Painting and hit testing read the layout through that same binding, so no
 * second copy has to be kept in step. A drag runs through press, move and release, with the
 * pointer's state in gesture_ and the starting fractions in dragStart_. Whatever ends one movement
 * must clear dragStart_, because moveDivider measures from it as long as it is set.
 */
#include "settings/split_editor.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "settings/settings_style.h"

namespace vistrel {

SplitEditor::SplitEditor(LayoutBinding layout, PhysicalDisplay physical, std::vector<QColor> colors,
                         QString doubledPane, QWidget* parent)
    : QWidget(parent),
      layout_(std::move(layout)),
      physical_(physical),
      colors_(std::move(colors)),
      doubledPane_(std::move(doubledPane)) {
    // Without tracking, move events come only while a button is held, and updateHover could not
    // change the cursor over a handle.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The width follows the window, while the height stays at the 150 of sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Split editor"));
    // Reached by Tab; the arrow keys then move a divider.
    setFocusPolicy(Qt::StrongFocus);
}

void SplitEditor::keyPressEvent(QKeyEvent* event) {
    const std::size_t handles = layout_.get().fractions.size() - 1;
    // The layout can change outside this widget. Going from three panes to two leaves one handle,
    // so a remembered index of 1 becomes 0 here.
    focusedHandle_ = std::min(focusedHandle_, handles - 1);
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // One snap step from where the divider is now.
            const double step = kStepPixels / static_cast<double>(physical_.pixelWidth);
            // moveDivider would measure from a snapshot that is still set, so it is dropped to
            // make the step start at the current fractions.
            dragStart_.reset();
            moveDivider(focusedHandle_, event->key() == Qt::Key_Left ? -step : step);
            // moveDivider has just taken a snapshot of its own. If it stayed, the next movement
            // would start from the place before this step.
            dragStart_.reset();
            event->accept();
            return;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
            // The other divider, where there are two.
            focusedHandle_ = event->key() == Qt::Key_Up ? (focusedHandle_ + handles - 1) % handles
                                                        : (focusedHandle_ + 1) % handles;
            update();
            event->accept();
            return;
        default:
            // The base class ignores keys it has no use for, which lets the parent widget have
            // them.
            QWidget::keyPressEvent(event);
    }
}

void SplitEditor::setPhysical(const PhysicalDisplay& physical) {
    if (physical == physical_) return;
    physical_ = physical;
    update();
}

QSize SplitEditor::sizeHint() const { return {600, 150}; }

// The share is the whole distance since the snapshot, not the distance since the last call. Each
// call therefore recomputes from the same start, and snapping errors do not add up during a drag.
// Only panes i and i + 1 change.
void SplitEditor::moveDivider(std::size_t i, double share) {
    if (!dragStart_) dragStart_ = layout_.get().fractions;
    std::vector<double> s = *dragStart_;
    // The last pane has no boundary after it, so its index, or a higher one, writes nothing.
    if (i + 1 >= s.size()) return;

    // The bounds and the step become fractions of the monitor's width, the unit of the layout. On
    // a 3440-pixel monitor the step is 16 / 3440 and the smallest pane 640 / 3440.
    const double w = static_cast<double>(physical_.pixelWidth);
    const double m = kSmallestPanePixels / w;
    const double u = kStepPixels / w;
    const double a = s[i];
    // The pair's sum stays fixed, so what one pane gains the other loses and the panes beyond them
    // keep their place.
    const double p = s[i] + s[i + 1];

    double x = a + share;
    if (x <= m) x = m;
    // After the lower bound, so a pair narrower than two smallest panes leaves the
    // right-hand pane its 640 pixels.
    if (p - m < x) x = p - m;
    // Snapping applies to the left pane's own width. With 3440 pixels, two halves and a share of
    // 0.101, x is 0.601 or 2067.44 pixels, which is 129.2 steps; it becomes 129 steps, or 2064
    // pixels, and the right pane gets the other 1376.
    x = std::round(x / u) * u;

    s[i] = x;
    s[i + 1] = p - x;
    // Starting from the current layout keeps its other settings; only the fractions are replaced.
    Layout next = layout_.get();
    next.fractions = std::move(s);
    layout_.set(next);
    update();
}

std::vector<QRectF> SplitEditor::paneBoxes() const {
    std::vector<QRectF> boxes;
    const Layout layout = layout_.get();
    const double total = width();
    const double pixels = static_cast<double>(physical_.pixelWidth);
    double x = 0;
    for (const PaneSpec& pane : layout.panes(physical_)) {
        // Each box gives up the gap at its right end. In an editor 600 wide, a pane with 1720 of
        // 3440 pixels gets 300 - 2 = 298, and the next box starts at 300.
        double boxWidth = total * static_cast<double>(pane.physicalPixelWidth) / pixels - kGap;
        // Written as a negated test so that it also catches NaN, which 0 / 0 gives and which a
        // plain "less than zero" would let through.
        if (!(boxWidth >= 0)) boxWidth = 0;
        boxes.emplace_back(x, 0, boxWidth, height());
        x += boxWidth + kGap;
    }
    return boxes;
}

QPointF SplitEditor::handleCenter(std::size_t i) const {
    const std::vector<double> fractions = layout_.get().fractions;
    double sum = 0;
    // The boundary after pane i lies at the sum of the fractions up to and including i. With 0.25,
    // 0.5 and 0.25, handle 1 is at 0.75 of the width.
    for (std::size_t k = 0; k <= i && k < fractions.size(); ++k) sum += fractions[k];
    return {sum * width(), height() * 0.5};
}

QRectF SplitEditor::handleHitArea(std::size_t i) const {
    const QPointF c = handleCenter(i);
    // The margin counts on both sides, so the 8 by 54 capsule answers to the pointer in an area of
    // 28 by 74.
    const double w = kHandleWidth + 2 * kHandleHitMargin;
    const double h = kHandleHeight + 2 * kHandleHitMargin;
    return {c.x() - w / 2, c.y() - h / 2, w, h};
}

// Has one entry per pane, in the order of panes(), which paintEvent relies on when it pairs labels
// with boxes. The order within an entry matters too, since fitLines picks the font by position and
// treats the third line as the caption.
std::vector<std::vector<QString>> SplitEditor::paneLabels() const {
    std::vector<std::vector<QString>> labels;
    for (const PaneSpec& pane : layout_.get().panes(physical_)) {
        QString looks = QStringLiteral("looks like %1\u00D7%2").arg(pane.pointWidth).arg(pane.pointHeight);
        if (pane.hiDPI) looks += u' ' + doubledPane_;
        labels.push_back({QStringLiteral("Pane %1").arg(pane.index + 1),
                          QStringLiteral("%1 px").arg(pane.physicalPixelWidth), looks});
    }
    return labels;
}

std::optional<std::size_t> SplitEditor::handleAt(QPointF position) const {
    // The decrement happens in the condition, so three panes test handle 1 and then 0. Fewer than
    // two panes start at 0 and test nothing.
    const std::size_t count = layout_.get().fractions.size();
    // Later handles lie above earlier ones, as they are drawn.
    for (std::size_t i = count < 2 ? 0 : count - 1; i-- > 0;) {
        if (handleHitArea(i).contains(position)) return i;
    }
    return std::nullopt;
}

void SplitEditor::updateHover(QPointF position) {
    // A handle being held keeps the split cursor even when the pointer has run ahead of it or left
    // its hit area.
    const bool over = gesture_.has_value() || handleAt(position).has_value();
    if (over == hovering_) return;
    hovering_ = over;
    if (over) {
        setCursor(Qt::SplitHCursor);
    } else {
        unsetCursor();
    }
}

void SplitEditor::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (auto handle = handleAt(event->position())) {
        // A press begins a new gesture: a snapshot left by a drag whose release never
        // arrived would carry old fractions, or another pane count, into this one.
        dragStart_.reset();
        // The press alone moves nothing. The gesture becomes a drag in mouseMoveEvent, so a plain
        // click only selects the handle for the arrow keys.
        gesture_ = Gesture{*handle, event->position(), false};
        focusedHandle_ = *handle;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SplitEditor::mouseMoveEvent(QMouseEvent* event) {
    if (gesture_ && (event->buttons() & Qt::LeftButton)) {
        const QPointF translation = event->position() - gesture_->pressPosition;
        // Distance in any direction counts, and once the flag is set it stays, so a drag can
        // return to its starting point and restore the old split.
        if (!gesture_->dragging && std::hypot(translation.x(), translation.y()) >= kDragThreshold) {
            gesture_->dragging = true;
        }
        if (gesture_->dragging && width() > 0) moveDivider(gesture_->handle, translation.x() / width());
        event->accept();
    }
    updateHover(event->position());
}

void SplitEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (gesture_ && event->button() == Qt::LeftButton) {
        if (gesture_->dragging) dragStart_.reset();
        // Cleared before updateHover, which would otherwise still see a gesture and keep the split
        // cursor away from the handles.
        gesture_.reset();
        event->accept();
        updateHover(event->position());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SplitEditor::leaveEvent(QEvent* event) {
    // During a gesture the cursor is kept, as the drag goes on outside the widget.
    if (!gesture_ && hovering_) {
        hovering_ = false;
        unsetCursor();
    }
    QWidget::leaveEvent(event);
}

void SplitEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const Layout layout = layout_.get();
    const std::vector<QRectF> boxes = paneBoxes();
    const std::vector<std::vector<QString>> labels = paneLabels();
    const std::vector<PaneSpec> panes = layout.panes(physical_);
    for (std::size_t k = 0; k < boxes.size() && k < panes.size(); ++k) {
        // Colours repeat when there are more panes than colours: with three colours, the pane of
        // index 3 gets the first again.
        const QColor color = colors_.empty()
                                 ? QColor(Qt::gray)
                                 : colors_[static_cast<std::size_t>(panes[k].index) % colors_.size()];
        paintBox(painter, boxes[k], color, labels[k]);
    }
    // Handles are painted after all the boxes so that no box covers them.
    for (std::size_t i = 0; i + 1 < layout.fractions.size(); ++i) {
        paintHandle(painter, handleCenter(i), hasFocus() && i == focusedHandle_);
    }
}

std::vector<SplitEditor::FittedLine> SplitEditor::fitLines(const std::vector<QString>& lines, double width) {
    const QFont fonts[3] = {SettingsStyle::headlineFont(), SettingsStyle::monospacedDigitsFont(),
                            SettingsStyle::captionFont()};
    std::vector<FittedLine> fitted;
    for (std::size_t k = 0; k < lines.size() && k < 3; ++k) {
        QFont font = fonts[k];
        const double natural = QFontMetricsF(font).horizontalAdvance(lines[k]);
        const bool caption = k == 2;
        if (natural > width && natural > 0) {
            // A shrunk caption would be too small to read, and the box says enough
            // without it.
            if (caption) continue;
            const double scale = std::max(kLabelMinimumScale, width / natural);
            const int pixels = static_cast<int>(std::floor(font.pixelSize() * scale));
            font.setPixelSize(std::max({kReadablePixels, pixels, 1}));
        }
        // Both lower limits can leave a line wider than its space, so the shrunk text is measured
        // again and cut where needed.
        const QString shown = QFontMetricsF(font).elidedText(lines[k], Qt::ElideRight, std::max(0.0, width));
        fitted.push_back({shown, font, caption});
    }
    return fitted;
}

void SplitEditor::paintBox(QPainter& painter, const QRectF& box, const QColor& color,
                           const std::vector<QString>& lines) const {
    if (box.width() <= 0) return;
    QColor fill = color;
    fill.setAlphaF(static_cast<float>(kFillOpacity));
    QPainterPath path;
    path.addRoundedRect(box, kCornerRadius, kCornerRadius);
    painter.fillPath(path, fill);

    if (lines.size() != 3) return;
    const QRectF inner = box.adjusted(kLabelPadding, kLabelPadding, -kLabelPadding, -kLabelPadding);
    const std::vector<FittedLine> fitted = fitLines(lines, inner.width());
    const double spacing = 2;
    double total = 0;
    for (const FittedLine& line : fitted) total += QFontMetricsF(line.font).height();
    // Spacing lies between lines only, and fitLines may have dropped the caption, so the count
    // comes from the fitted lines.
    if (!fitted.empty()) total += spacing * static_cast<double>(fitted.size() - 1);

    // The clip is confined to this save and restore; otherwise it would cut off the boxes and
    // handles painted next.
    painter.save();
    painter.setClipRect(inner);
    double y = inner.center().y() - total / 2;
    for (const FittedLine& line : fitted) {
        QColor ink(Qt::white);
        if (line.caption) ink.setAlphaF(static_cast<float>(kFillOpacity));
        painter.setPen(ink);
        painter.setFont(line.font);
        const QFontMetricsF metrics(line.font);
        const double w = metrics.horizontalAdvance(line.text);
        // drawText takes the baseline, not the top of the line, hence the added ascent.
        painter.drawText(QPointF(inner.center().x() - w / 2, y + metrics.ascent()), line.text);
        y += metrics.height() + spacing;
    }
    painter.restore();
}

void SplitEditor::paintHandle(QPainter& painter, QPointF center, bool focused) const {
    const QRectF capsule(center.x() - kHandleWidth / 2, center.y() - kHandleHeight / 2, kHandleWidth,
                         kHandleHeight);
    // A soft shadow of radius 2, black at 0.33 opacity at its core, fading outwards.
    painter.setPen(Qt::NoPen);
    // The larger ring is painted first and the smaller one over it, so the shadow darkens towards
    // the capsule.
    for (int ring = 2; ring >= 1; --ring) {
        const double grow = ring;
        const QRectF r = capsule.adjusted(-grow, -grow, grow, grow);
        painter.setBrush(QColor(0, 0, 0, ring == 2 ? 34 : 50));
        painter.drawRoundedRect(r, r.width() / 2, r.width() / 2);
    }
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(capsule, kHandleWidth / 2, kHandleWidth / 2);
    if (focused) {
        // The keyboard's divider: a ring in the focus colour.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        const QRectF ring = capsule.adjusted(-3, -3, 3, 3);
        painter.drawRoundedRect(ring, ring.width() / 2, ring.width() / 2);
    }
}

}  // namespace vistrel
