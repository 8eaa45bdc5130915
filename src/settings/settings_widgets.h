#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace vistrel {

// The settings window's warning symbol, a filled triangle with an exclamation mark, in
// `color`.
QPixmap warningPixmap(QColor color, int size, qreal devicePixelRatio);

// A filled circle, vertically centred on the x-height of the text beside it.
class StatusDot : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColor(QColor color);
    QColor color() const { return color_; }
    // Centres the dot on the middle of the lower-case letters of `font`.
    void alignTo(const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    double centerY_ = 4;
};

// A small indeterminate progress indicator: a ring of fading spokes.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int phase_ = 0;
};

// Whether focus arrived from the keyboard, the only focus worth a ring.
bool isKeyboardFocus(Qt::FocusReason reason);

// An on/off switch. `toggled` and `clicked` behave as for any checkable button.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
};

// A row of mutually exclusive segments. `activated` fires only for the user's choice.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(QStringList segments, QWidget* parent = nullptr);
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    QRect segmentRect(int index) const;
    QSize sizeHint() const override;

signals:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QStringList segments_;
    int current_ = -1;
    bool keyboardFocus_ = false;
};

// The warning symbol followed by wrapping text, both in one colour.
class WarningLabel : public QWidget {
    Q_OBJECT

public:
    WarningLabel(QColor color, const QFont& font, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* icon_;
    QLabel* text_;
};

}  // namespace vistrel
