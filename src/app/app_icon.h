#pragma once

#include <QIcon>

namespace vistrel {

// Vistrel's icon: a monitor divided into three panes, drawn at the sizes trays and
// window titles ask for.
QIcon vistrelIcon();

}  // namespace vistrel
