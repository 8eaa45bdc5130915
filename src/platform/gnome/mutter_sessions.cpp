/*
 * Drives mutter's ScreenCast and RemoteDesktop sessions through D-Bus calls, reporting failures as
 * MutterError values. A factory asks mutter for a session, takes the object path from the reply
 * and wraps it in an object that listens for Closed and hands out streams. A remote desktop
 * session also owns a dependent screen cast, which is started and stopped through the remote
 * desktop session and not by itself. Each session's closed_ marks its end, set by stop() or by
 * mutter's signal, and no Stop is sent after that.
 */
#include "platform/gnome/mutter_sessions.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

#include "platform/gnome/dbus_util.h"

namespace vistrel::gnome {
namespace {

const QString kScreenCast = QString::fromLatin1(kScreenCastService);
const QString kRemoteDesktop = QString::fromLatin1(kRemoteDesktopService);
const QString kStreamInterface = QStringLiteral("org.gnome.Mutter.ScreenCast.Stream");
const QString kScreenCastSessionInterface = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString kRemoteDesktopSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

// Passes a failed call's error through unchanged, so callers can wrap callMutter directly and
// check once. An empty reply, or a first argument that is no object path, becomes an error of its
// own.
MutterResult<QString> objectPathOf(MutterResult<QDBusMessage> reply) {
    if (auto* error = std::get_if<MutterError>(&reply)) {
        return *error;
    }
    const QVariantList out = std::get<QDBusMessage>(reply).arguments();
    if (out.isEmpty() || !out.first().canConvert<QDBusObjectPath>()) {
        return MutterError{QStringLiteral("mutter answered no object path")};
    }
    return out.first().value<QDBusObjectPath>().path();
}

}  // namespace

ScreenCastStream::ScreenCastStream(QDBusConnection bus, QString objectPath, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), path_(std::move(objectPath)) {
    // Subscribed in the constructor, before start() can be called on this object, so that the
    // signal naming the node finds its slot. The slot takes uint because Qt matches it by
    // signature against the signal's unsigned 32-bit argument.
    bus_.connect(kScreenCast, path_, kStreamInterface, QStringLiteral("PipeWireStreamAdded"), this,
                 SLOT(onPipeWireStreamAdded(uint)));
}

MutterStatus ScreenCastStream::start() {
    auto reply = callMutter(bus_, kScreenCast, path_, kStreamInterface, QStringLiteral("Start"), {});
    if (auto* error = std::get_if<MutterError>(&reply)) {
        return *error;
    }
    return std::nullopt;
}

void ScreenCastStream::onPipeWireStreamAdded(uint nodeId) {
    nodeId_ = nodeId;
    emit pipeWireStreamAdded(nodeId);
}

ScreenCastSession::ScreenCastSession(QDBusConnection bus, QString path, bool drivenByRemoteDesktop)
    : bus_(std::move(bus)), path_(std::move(path)), drivenByRemoteDesktop_(drivenByRemoteDesktop) {
    bus_.connect(kScreenCast, path_, kScreenCastSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onClosed()));
}

MutterResult<std::unique_ptr<ScreenCastSession>> ScreenCastSession::create(QDBusConnection bus) {
    auto path = objectPathOf(callMutter(bus, kScreenCast, QString::fromLatin1(kScreenCastPath), kScreenCast,
                                        QStringLiteral("CreateSession"), {QVariantMap()}));
    if (auto* error = std::get_if<MutterError>(&path)) {
        return *error;
    }
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    return std::unique_ptr<ScreenCastSession>(new ScreenCastSession(bus, std::get<QString>(path), false));
}

ScreenCastSession::~ScreenCastSession() {
    // A driven screen cast ends with its remote desktop session, and a closed one has nothing left
    // to stop.
    if (!drivenByRemoteDesktop_ && !closed_) {
        stop();
    }
}

MutterResult<ScreenCastStream*> ScreenCastSession::addStream(const QString& method,
                                                             const QVariantList& args) {
    auto path = objectPathOf(callMutter(bus_, kScreenCast, path_, kScreenCastSessionInterface, method, args));
    if (auto* error = std::get_if<MutterError>(&path)) {
        return *error;
    }
    // The session is the stream's QObject parent and deletes it, so the returned pointer is valid
    // only as long as the session lives.
    auto* stream = new ScreenCastStream(bus_, std::get<QString>(path), this);
    streams_.append(stream);
    return stream;
}

MutterResult<ScreenCastStream*> ScreenCastSession::recordVirtual(CursorMode cursor, bool isPlatform) {
    // The cast to quint32 gives the variant an unsigned type, which is what goes over D-Bus; a
    // plain int would be sent as a signed one.
    QVariantMap properties{{QStringLiteral("cursor-mode"), QVariant::fromValue(static_cast<quint32>(cursor))},
                           {QStringLiteral("is-platform"), isPlatform}};
    return addStream(QStringLiteral("RecordVirtual"), {properties});
}

MutterResult<ScreenCastStream*> ScreenCastSession::recordMonitor(const QString& connector,
                                                                 CursorMode cursor) {
    QVariantMap properties{
        {QStringLiteral("cursor-mode"), QVariant::fromValue(static_cast<quint32>(cursor))}};
    return addStream(QStringLiteral("RecordMonitor"), {connector, properties});
}

MutterStatus ScreenCastSession::start() {
    // Mutter starts the pair through the remote desktop's Start, so a separate start is refused
    // here without a call.
    if (drivenByRemoteDesktop_) {
        return MutterError{
            QStringLiteral("a remote desktop's screen cast starts with the remote desktop session")};
    }
    auto reply =
        callMutter(bus_, kScreenCast, path_, kScreenCastSessionInterface, QStringLiteral("Start"), {});
    if (auto* error = std::get_if<MutterError>(&reply)) {
        return *error;
    }
    started_ = true;
    return std::nullopt;
}

MutterStatus ScreenCastSession::stop() {
    if (closed_) {
        return std::nullopt;
    }
    auto reply =
        callMutter(bus_, kScreenCast, path_, kScreenCastSessionInterface, QStringLiteral("Stop"), {});
    // Set even when Stop failed, so neither a second stop() nor the destructor repeats the call. A
    // Closed signal handled after this emits nothing.
    closed_ = true;
    if (auto* error = std::get_if<MutterError>(&reply)) {
        return *error;
    }
    return std::nullopt;
}

void ScreenCastSession::onClosed() {
    if (!closed_) {
        closed_ = true;
        emit closed();
    }
}

RemoteDesktopSession::RemoteDesktopSession(QDBusConnection bus, QString path, QString id)
    : bus_(std::move(bus)), path_(std::move(path)), id_(std::move(id)) {
    bus_.connect(kRemoteDesktop, path_, kRemoteDesktopSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onClosed()));
}

MutterResult<std::unique_ptr<RemoteDesktopSession>> RemoteDesktopSession::create(QDBusConnection bus) {
    auto path = objectPathOf(callMutter(bus, kRemoteDesktop, QString::fromLatin1(kRemoteDesktopPath),
                                        kRemoteDesktop, QStringLiteral("CreateSession"), {}));
    if (auto* error = std::get_if<MutterError>(&path)) {
        return *error;
    }
    const QString sessionPath = std::get<QString>(path);
    // Mutter ties a screen cast to a remote desktop by this id, so it has to be read before the
    // screen cast can be created.
    auto id = readProperty(bus, kRemoteDesktop, sessionPath, kRemoteDesktopSessionInterface,
                           QStringLiteral("SessionId"));
    if (auto* error = std::get_if<MutterError>(&id)) {
        // No RemoteDesktopSession object exists yet whose destructor would end the session, so it
        // is stopped by hand; the reply is ignored because the first error is the one to report.
        callMutter(bus, kRemoteDesktop, sessionPath, kRemoteDesktopSessionInterface, QStringLiteral("Stop"),
                   {});
        return *error;
    }
    std::unique_ptr<RemoteDesktopSession> session(
        new RemoteDesktopSession(bus, sessionPath, std::get<QVariant>(id).toString()));
    // With the id among its properties the new screen cast belongs to the remote desktop session,
    // and its streams can be targets of pointer motion.
    auto screenCastPath = objectPathOf(callMutter(
        bus, kScreenCast, QString::fromLatin1(kScreenCastPath), kScreenCast, QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("remote-desktop-session-id"), session->id_}}}));
    if (auto* error = std::get_if<MutterError>(&screenCastPath)) {
        return *error;  // the session stops as it goes
    }
    // The last argument marks the screen cast as driven: its start() refuses and its destructor
    // sends no Stop.
    session->screenCast_.reset(new ScreenCastSession(bus, std::get<QString>(screenCastPath), true));
    return session;
}

// Runs before the members are destroyed, so mutter is told to stop while screenCast_ still exists.
// After an earlier stop() or a Closed signal it does nothing.
RemoteDesktopSession::~RemoteDesktopSession() { stop(); }

MutterResult<ScreenCastStream*> RemoteDesktopSession::addVirtualMonitor(CursorMode cursor) {
    auto stream = screenCast_
                      ? screenCast_->recordVirtual(cursor, true)
                      : MutterResult<ScreenCastStream*>(MutterError{QStringLiteral("no screen cast")});
    // Before start() a stream needs nothing more, since the session's Start covers it. One added
    // later missed that Start and needs its own.
    if (auto* added = std::get_if<ScreenCastStream*>(&stream); added && started_) {
        if (auto error = (*added)->start()) {
            return *error;
        }
    }
    return stream;
}

MutterStatus RemoteDesktopSession::start() {
    auto reply =
        callMutter(bus_, kRemoteDesktop, path_, kRemoteDesktopSessionInterface, QStringLiteral("Start"), {});
    if (auto* error = std::get_if<MutterError>(&reply)) {
        return *error;
    }
    started_ = true;
    if (screenCast_) {
        // The driven screen cast's own start() never gets this far, so its flag is set from here,
        // which the friend declaration allows.
        screenCast_->started_ = true;
    }
    return std::nullopt;
}

MutterStatus RemoteDesktopSession::stop() {
    if (closed_) {
        return std::nullopt;
    }
    // Marked before the call, so a Closed signal that answers this Stop is not announced as
    // closed(), and a failed Stop is not tried again.
    closed_ = true;
    auto reply =
        callMutter(bus_, kRemoteDesktop, path_, kRemoteDesktopSessionInterface, QStringLiteral("Stop"), {});
    if (auto* error = std::get_if<MutterError>(&reply)) {
        return *error;
    }
    return std::nullopt;
}

MutterStatus RemoteDesktopSession::movePointer(const ScreenCastStream& stream, QPointF position) {
    // The stream's object path, sent as a string, tells mutter which monitor the two coordinates
    // are relative to.
    auto reply = callMutter(bus_, kRemoteDesktop, path_, kRemoteDesktopSessionInterface,
                            QStringLiteral("NotifyPointerMotionAbsolute"),
                            {stream.objectPath(), position.x(), position.y()});
    if (auto* error = std::get_if<MutterError>(&reply)) {
        return *error;
    }
    return std::nullopt;
}

void RemoteDesktopSession::onClosed() {
    // A session emits closed() at most once, and not after its own stop().
    if (!closed_) {
        closed_ = true;
        emit closed();
    }
}

}  // namespace vistrel::gnome
