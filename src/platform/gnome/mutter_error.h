#pragma once

#include <QString>

#include "core/error.h"

namespace vistrel::gnome {

// A failure of one of mutter's services, or of PipeWire: its text names the call and
// mutter's own reason, for the user and the log. The backend builds its texts as
// QStrings.
inline Error mutterError(const QString& text) { return Error(text.toStdString()); }

// An error's text for a QString message.
inline QString textOf(const Error& error) { return QString::fromStdString(error.text); }

}  // namespace vistrel::gnome
