/*
 * Paints the settings window's small custom widgets with QPainter. Each widget keeps a little
 * state, such as a colour, an animation phase, a selected index or a keyboard focus flag, and its
 * paint handler draws everything afresh from that state, so a change shows only once a repaint is
 * requested. Colours come from the palette and SettingsStyle, or from the caller for the status
 * dot and the warning. In the segmented control, mouse and keyboard input end in the same setter
 * and then emit a signal, while a call from code changes the selection silently.
 */
#include "settings/settings_widgets.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "settings/settings_style.h"

namespace vistrel {

QPixmap warningPixmap(QColor color, int size, qreal devicePixelRatio) {
    // The pixmap is allocated in device pixels but drawn in logical ones: size 13 at ratio 2 gives
    // 26 by 26 pixels, and the painter still works from 0 to 13. The ratio must be set before the
    // painter is opened, or the sign would fill only a quarter of the pixmap.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPainterPath triangle;
    triangle.moveTo(s / 2, s * 0.06);
    triangle.lineTo(s * 0.98, s * 0.92);
    triangle.lineTo(s * 0.02, s * 0.92);
    triangle.closeSubpath();
    // The outline has the fill's colour, so its round joins soften the triangle's corners. It adds
    // half its width, s / 20, outside the path, which puts the bottom edge at 0.97 s.
    painter.setPen(QPen(color, s / 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(triangle);
    // Keeps the exclamation mark legible at small sizes: s = 9 would give 1.0 and is raised to
    // 1.2, while s = 18 gives 2.0.
    const double stroke = std::max(1.2, s / 9);
    painter.setPen(QPen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(s / 2, s * 0.36), QPointF(s / 2, s * 0.62));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(s / 2, s * 0.77), stroke * 0.6, stroke * 0.6);
    return pixmap;
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

void StatusDot::setColor(QColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

// Makes the widget as tall as a line of the given font, so that a dot laid out level with a label
// sits at the middle of its lowercase letters.
void StatusDot::alignTo(const QFont& font) {
    const QFontMetricsF metrics(font);
    setFixedSize(8, static_cast<int>(std::ceil(metrics.height())));
    // Half the x-height above the baseline. With an ascent of 12 and an x-height of 7 the centre
    // is at 8.5, and the dot spans 4.5 to 12.5.
    centerY_ = metrics.ascent() - metrics.xHeight() / 2;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QPointF(4, centerY_), 4, 4);
}

// Eight steps of 80 ms make one turn in 640 ms. The timer is started and stopped by the show and
// hide events, so a hidden indicator causes no wakeups, and it resumes from the phase it had.
BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 8;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor ink = palette().color(QPalette::WindowText);
    for (int k = 0; k < 8; ++k) {
        QColor spoke = ink;
        // Adding 8 keeps the left side of % from going negative. At phase 3, spoke 3 is faintest
        // at 0.15 and spoke 2, just behind it, strongest at 0.90; earlier spokes fade away from
        // there, so the bright end moves clockwise as the phase grows.
        spoke.setAlphaF(static_cast<float>(0.15 + 0.75 * ((8 + k - phase_) % 8) / 7.0));
        painter.setPen(QPen(spoke, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.2), QPointF(0, -6.6));
        painter.rotate(45);
    }
}

// Decides whether a focus ring is drawn. A mouse click does not count, and neither does focus set
// from code without a reason or regained when the window becomes active again.
bool isKeyboardFocus(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
}

bool ToggleSwitch::hitButton(const QPoint& position) const { return rect().contains(position); }

void ToggleSwitch::focusInEvent(QFocusEvent* event) {
    // The base handler requests the repaint, so the flag needs no update() of its own.
    keyboardFocus_ = isKeyboardFocus(event->reason());
    QAbstractButton::focusInEvent(event);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    QColor fill = isChecked() ? SettingsStyle::accent() : palette().color(QPalette::WindowText);
    if (!isChecked()) fill.setAlphaF(0.18f);
    // Scales the alpha instead of replacing it, so a disabled switch still shows its state: off
    // drops from 0.18 to 0.081, well below a disabled on.
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.45f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    const double knob = track.height() - 4;
    // QRectF's right() is the true edge, not one less as with QRect, so the knob keeps the same
    // gap of 2 at both ends.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    const QRectF knobRect(x, track.top() + 2, knob, knob);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.6).adjusted(-0.4, -0.4, 0.4, 0.4));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
    if (hasFocus() && keyboardFocus_) {
        QColor ring = SettingsStyle::accent();
        ring.setAlphaF(0.45f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), track.height() / 2 + 1, track.height() / 2 + 1);
    }
}

SegmentedControl::SegmentedControl(QStringList segments, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
    setFont(SettingsStyle::bodyFont());
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& segment : segments_) widest = std::max(widest, metrics.horizontalAdvance(segment));
    // Every segment gets the width of the widest one: three segments with a widest text of 20 ask
    // for 3 * 52 = 156. The selected text is drawn bolder than measured here, and the padding of
    // 32 takes up the difference.
    return {static_cast<int>(segments_.size()) * (widest + 32), metrics.height() + 10};
}

QRect SegmentedControl::segmentRect(int index) const {
    const int count = static_cast<int>(segments_.size());
    if (index < 0 || index >= count) return {};
    // Multiplying before dividing spreads the remainder and makes neighbours share an edge: a
    // width of 100 in three parts gives edges 0, 33, 66 and 100. Painting and hit testing both
    // rely on this.
    const int left = width() * index / count;
    const int right = width() * (index + 1) / count;
    return {left, 0, right - left, height()};
}

// Does not emit activated, so code can show a selection without it being taken for the user's
// choice. The index is not range checked; one without a segment leaves none highlighted.
void SegmentedControl::setCurrentIndex(int index) {
    if (index == current_) return;
    current_ = index;
    update();
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    for (int k = 0; k < static_cast<int>(segments_.size()); ++k) {
        if (segmentRect(k).contains(event->position().toPoint())) {
            // The selection changes before the signal, so a slot finds it up to date. Clicking the
            // segment already selected emits again.
            setCurrentIndex(k);
            emit activated(k);
            return;
        }
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(segments_.size());
    int next = current_;
    if (event->key() == Qt::Key_Left)
        next = std::max(0, current_ - 1);
    else if (event->key() == Qt::Key_Right)
        next = std::min(count - 1, current_ + 1);
    else
        return QWidget::keyPressEvent(event);
    // The arrows stop at the ends without wrapping, where next equals the current index and
    // nothing is emitted.
    if (next != current_ && next >= 0) {
        setCurrentIndex(next);
        emit activated(next);
    }
}

void SegmentedControl::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = isKeyboardFocus(event->reason());
    QWidget::focusInEvent(event);
}

void SegmentedControl::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QWidget::focusOutEvent(event);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(outer, 7, 7);

    for (int k = 0; k < static_cast<int>(segments_.size()); ++k) {
        const QRectF cell = QRectF(segmentRect(k)).adjusted(2, 2, -2, -2);
        if (k == current_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 28));
            painter.drawRoundedRect(cell.translated(0, 0.7), 5.5, 5.5);
            painter.setBrush(palette().color(QPalette::Base));
            painter.drawRoundedRect(cell, 5.5, 5.5);
        } else if (k > 0 && k - 1 != current_) {
            // A divider is left out on both sides of the selected segment: with four segments and
            // index 1 selected, only the one before segment 3 is drawn. Subtracting 2 undoes the
            // cell's inset and puts the line on the shared edge.
            painter.setPen(QPen(SettingsStyle::separator(), 1));
            painter.drawLine(QPointF(cell.left() - 2, cell.top() + 4),
                             QPointF(cell.left() - 2, cell.bottom() - 4));
        }
        QColor ink = palette().color(QPalette::WindowText);
        if (!isEnabled()) ink.setAlphaF(0.4f);
        painter.setPen(ink);
        // A fresh copy for each segment keeps the bold weight from carrying over to the next one.
        QFont font = this->font();
        if (k == current_) font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.drawText(cell, Qt::AlignCenter, segments_[k]);
    }
    if (hasFocus() && keyboardFocus_) {
        QColor ring = SettingsStyle::accent();
        ring.setAlphaF(0.45f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
}

WarningLabel::WarningLabel(QColor color, const QFont& font, QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const int size = QFontMetrics(font).ascent();
    icon_->setPixmap(warningPixmap(color, size, devicePixelRatioF()));
    // The icon's box is a full text line tall and aligned to the top, so the sign stays centred on
    // the first line when the text wraps.
    icon_->setFixedSize(size, QFontMetrics(font).height());
    icon_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    text_->setFont(font);
    text_->setWordWrap(true);
    // Text that happens to contain markup is shown literally instead of being detected as rich
    // text.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, color);
    text_->setPalette(palette);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
}

void WarningLabel::setText(const QString& text) { text_->setText(text); }
QString WarningLabel::text() const { return text_->text(); }

}  // namespace vistrel
