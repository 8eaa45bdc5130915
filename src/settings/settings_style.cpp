#include "settings/settings_style.h"

#include <QApplication>

namespace vistrel::SettingsStyle {

namespace {

QFont sized(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace

QFont bodyFont() { return sized(13); }
QFont titleFont() { return sized(19, QFont::Bold); }
QFont headlineFont() { return sized(13, QFont::Bold); }
QFont captionFont() { return sized(11); }
QFont calloutFont() { return sized(12); }

// The usual default sans-serif faces on Linux (DejaVu Sans, Noto Sans) draw every
// digit with the same advance, so numbers do not jitter while they change.
QFont monospacedDigitsFont() { return bodyFont(); }

QColor secondaryText() {
    QColor color = QApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

QColor warning() { return QColor(0xF0, 0x8A, 0x00); }
QColor running() { return QColor(0x30, 0xC1, 0x4F); }
QColor accent() { return QColor(0x0A, 0x7A, 0xFF); }

QColor separator() {
    QColor color = QApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(0.12f);
    return color;
}

QColor paneBlue() { return QColor(0x0A, 0x7A, 0xFF); }
QColor panePurple() { return QColor(0xA5, 0x50, 0xD8); }
QColor paneTeal() { return QColor(0x22, 0xA6, 0xB8); }

}  // namespace vistrel::SettingsStyle
