#pragma once

#include <QDBusConnection>
#include <QString>

namespace vistrel::gnome {

// What mutter offers on a session bus, for choosing this platform and for telling the
// user what is missing.
struct MutterServices {
    bool displayConfig = false;        // DisplayConfig is there and lets clients apply layouts
    int screenCastVersion = 0;         // 0: no ScreenCast
    int remoteDesktopVersion = 0;      // 0: no RemoteDesktop
    quint32 remoteDesktopDevices = 0;  // 1 keyboard, 2 pointer, 4 touchscreen

    // RecordVirtual's "is-platform" came with ScreenCast version 3.
    static constexpr int kVirtualMonitorVersion = 3;
    static constexpr quint32 kPointer = 2;

    // Virtual monitors placed by DisplayConfig, and the pointer moved onto them.
    bool canSplit() const {
        return displayConfig && screenCastVersion >= kVirtualMonitorVersion && remoteDesktopVersion > 0 &&
               (remoteDesktopDevices & kPointer) != 0;
    }
    // What of that is missing, as a sentence for the user; empty when nothing is.
    QString missing() const;
};

MutterServices probeMutterServices(const QDBusConnection& bus);

}  // namespace vistrel::gnome
