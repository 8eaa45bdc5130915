#pragma once

#include <QString>

#include "core/error.h"

namespace vistrel::gnome {

// The GNOME backend builds its errors' texts as QStrings: a failure of one of mutter's
// services or of PipeWire names the call and mutter's own reason.
inline Error errorOf(const QString& text) { return Error(text.toStdString()); }

// An error's text for a QString message.
inline QString textOf(const Error& error) { return QString::fromStdString(error.text); }

}  // namespace vistrel::gnome
