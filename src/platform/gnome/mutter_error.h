#pragma once

#include <QString>
#include <optional>
#include <variant>

namespace vistrel::gnome {

// A failure of one of mutter's services, or of PipeWire; `description` names the call
// and mutter's own reason, for the user and the log.
struct MutterError {
    QString description;
};

// The value of an operation that either yields a T or fails with a MutterError.
template <class T>
using MutterResult = std::variant<T, MutterError>;

// An operation without a value: nothing on success.
using MutterStatus = std::optional<MutterError>;

}  // namespace vistrel::gnome
