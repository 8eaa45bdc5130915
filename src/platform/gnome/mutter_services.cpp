/*
 * Finds out over D-Bus which of mutter's three services are on the session bus and what they can
 * do, and words the gaps for the user. The probe fills a plain struct once; nothing keeps it up to
 * date afterwards. Zero and false stand for "not there" throughout, so a service that is absent
 * and a property that cannot be read come out the same.
 */
#include "platform/gnome/mutter_services.h"

#include <QDBusConnectionInterface>
#include <QStringList>

#include "platform/gnome/dbus_util.h"

namespace vistrel::gnome {
namespace {

// The interface pointer is null without a connection, hence the order of the tests. A failed query
// yields false.
bool registered(const QDBusConnection& bus, const char* name) {
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QString::fromLatin1(name)).value();
}

// The service's name serves as the interface name too. A failed read gives an invalid QVariant,
// which the callers' toBool(), toInt() and toUInt() turn into false or 0.
QVariant property(const QDBusConnection& bus, const char* service, const char* path, const char* name) {
    auto value = readProperty(bus, QString::fromLatin1(service), QString::fromLatin1(path),
                              QString::fromLatin1(service), QString::fromLatin1(name));
    return value.value_or(QVariant());
}

}  // namespace

// These tests mirror canSplit() and have to change with it, or a refusal could come without a
// reason. Versions 1 and 2 of ScreenCast are reported as too old, 0 as absent.
QString MutterServices::missing() const {
    QStringList gaps;
    if (!displayConfig) {
        gaps << QStringLiteral(
            "mutter's DisplayConfig (placing monitors) is not on the session bus or refuses "
            "layouts from clients");
    }
    if (screenCastVersion == 0) {
        gaps << QStringLiteral("mutter's ScreenCast is not on the session bus");
    } else if (screenCastVersion < kVirtualMonitorVersion) {
        gaps << QStringLiteral("mutter's ScreenCast (version %1) makes no virtual monitors of the desktop")
                    .arg(screenCastVersion);
    }
    if (remoteDesktopVersion == 0) {
        gaps << QStringLiteral("mutter's RemoteDesktop is not on the session bus");
    } else if ((remoteDesktopDevices & kPointer) == 0) {
        gaps << QStringLiteral("mutter's RemoteDesktop cannot move the pointer");
    }
    return gaps.join(QStringLiteral("; "));
}

MutterServices probeMutterServices(const QDBusConnection& bus) {
    MutterServices services;
    if (registered(bus, kDisplayConfigService)) {
        services.displayConfig =
            property(bus, kDisplayConfigService, kDisplayConfigPath, "ApplyMonitorsConfigAllowed").toBool();
    }
    if (registered(bus, kScreenCastService)) {
        services.screenCastVersion = property(bus, kScreenCastService, kScreenCastPath, "Version").toInt();
    }
    if (registered(bus, kRemoteDesktopService)) {
        services.remoteDesktopVersion =
            property(bus, kRemoteDesktopService, kRemoteDesktopPath, "Version").toInt();
        services.remoteDesktopDevices =
            property(bus, kRemoteDesktopService, kRemoteDesktopPath, "SupportedDeviceTypes").toUInt();
    }
    return services;
}

}  // namespace vistrel::gnome
