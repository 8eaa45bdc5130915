#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include "platform/gnome/mutter_error.h"

namespace vistrel::gnome {

// Mutter's bus names and objects.
inline constexpr const char* kDisplayConfigService = "org.gnome.Mutter.DisplayConfig";
inline constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
inline constexpr const char* kRemoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
inline constexpr const char* kScreenCastService = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";

// How long one call to mutter may take before it counts as failed.
inline constexpr int kCallTimeoutMs = 5000;

// Calls `method` and waits for the reply. A D-Bus error becomes a Error naming
// the call (`what`) and mutter's reason; the error's name goes to `errorName`.
Result<QDBusMessage> callMutter(const QDBusConnection& bus, const QString& service, const QString& path,
                                const QString& interface, const QString& method, const QVariantList& args,
                                QString* errorName = nullptr);

// One property of an object, read through org.freedesktop.DBus.Properties.
Result<QVariant> readProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                              const QString& interface, const QString& name);

}  // namespace vistrel::gnome
