/*
 * Makes blocking D-Bus calls and turns failed replies into Result errors; property reads go
 * through the same call path, so they share its timeout and error wording.
 */
#include "platform/gnome/dbus_util.h"

#include <QDBusVariant>

namespace vistrel::gnome {

Result<QDBusMessage> callMutter(const QDBusConnection& bus, const QString& service, const QString& path,
                                const QString& interface, const QString& method, const QVariantList& args,
                                QString* errorName) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    // QDBus::Block waits without running an event loop, so the calling thread handles no events
    // for up to 5 seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Written only for an error reply; on every other path the caller's string keeps its old
        // value.
        if (errorName) {
            *errorName = reply.errorName();
        }
        // "org.freedesktop.DBus.Properties" gives "Properties"; a name of fewer than four parts
        // gives an empty string, and the message then uses the full name.
        const QString iface = interface.section(QLatin1Char('.'), 3, -1);  // after "org.gnome.Mutter."
        return errorOf(QStringLiteral("mutter refused %1.%2: %3")
                           .arg(iface.isEmpty() ? interface : iface, method, reply.errorMessage()));
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return errorOf(QStringLiteral("mutter did not answer %1 on the session bus").arg(method));
    }
    return reply;
}

Result<QVariant> readProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                              const QString& interface, const QString& name) {
    auto reply = callMutter(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {interface, name});
    if (!reply) {
        return reply.error();
    }
    const QVariantList out = reply->arguments();
    if (out.isEmpty()) {
        return errorOf(QStringLiteral("mutter answered no value for %1").arg(name));
    }
    // Get wraps the value in a D-Bus variant, removed here so callers receive the value itself.
    return out.first().value<QDBusVariant>().variant();
}

}  // namespace vistrel::gnome
