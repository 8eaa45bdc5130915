#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

namespace vistrel {

// The icon's name in an icon theme; also the name of the desktop entry and the
// AppStream component.
inline constexpr char kIconName[] = "org.vistrel.Vistrel";

// Vistrel's icon: a monitor divided into three panes. The theme's icon of that name
// where the theme has one (an installed Vistrel puts it in hicolor), else the drawn one.
QIcon vistrelIcon();

// The drawn icon at the sizes trays and window titles ask for.
QIcon drawnVistrelIcon();

// The drawn icon at one size.
QImage drawVistrelIcon(int size);

// The same drawing as a scalable SVG document.
QByteArray vistrelIconSvg();

}  // namespace vistrel
