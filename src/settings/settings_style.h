#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace vistrel {

// The settings window's fonts and colours, in one place. Sizes are pixel sizes, so the
// window measures the same at every screen resolution setting.
namespace SettingsStyle {

QFont bodyFont();
QFont titleFont();
QFont headlineFont();
QFont captionFont();
QFont calloutFont();
// Digits of equal width, for numbers that change while the user drags.
QFont monospacedDigitsFont();

QColor secondaryText();
QColor warning();
QColor running();
QColor accent();
QColor separator();

// Blue, purple and teal, the colours of panes 1, 2 and 3.
QColor paneBlue();
QColor panePurple();
QColor paneTeal();

}  // namespace SettingsStyle

}  // namespace vistrel
