/*
 * Wraps mutter's ScreenCast and RemoteDesktop sessions and their streams as objects whose methods
 * are D-Bus calls on an object path. A remote desktop session is created first, then a screen cast
 * tied to it by session id; virtual monitors are added to that cast, and starting the remote
 * desktop starts them all. Sessions own their streams and stop themselves when destroyed, except
 * that a tied cast leaves this to its remote desktop. Mutter's own signals come back as Qt
 * signals.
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

// Passes a failed call's error on unchanged. The type is tested first because converting some
// other value would quietly give an empty path.
Result<QString> objectPathOf(Result<QDBusMessage> reply) {
    if (!reply) {
        return reply.error();
    }
    const QVariantList out = reply->arguments();
    if (out.isEmpty() || !out.first().canConvert<QDBusObjectPath>()) {
        return errorOf(QStringLiteral("mutter answered no object path"));
    }
    return out.first().value<QDBusObjectPath>().path();
}

}  // namespace

ScreenCastStream::ScreenCastStream(QDBusConnection bus, QString objectPath, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), path_(std::move(objectPath)) {
    // Subscribed at construction, before the stream is started, so that the signal naming the node
    // is not missed.
    bus_.connect(kScreenCast, path_, kStreamInterface, QStringLiteral("PipeWireStreamAdded"), this,
                 SLOT(onPipeWireStreamAdded(uint)));
}

Status ScreenCastStream::start() {
    auto reply = callMutter(bus_, kScreenCast, path_, kStreamInterface, QStringLiteral("Start"), {});
    if (!reply) {
        return reply.error();
    }
    return {};
}

void ScreenCastStream::onPipeWireStreamAdded(uint nodeId) {
    // Stored before the signal goes out, so that a slot asking nodeId() already gets the value.
    nodeId_ = nodeId;
    emit pipeWireStreamAdded(nodeId);
}

ScreenCastSession::ScreenCastSession(QDBusConnection bus, QString path, bool drivenByRemoteDesktop)
    : bus_(std::move(bus)), path_(std::move(path)), drivenByRemoteDesktop_(drivenByRemoteDesktop) {
    bus_.connect(kScreenCast, path_, kScreenCastSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onClosed()));
}

Result<std::unique_ptr<ScreenCastSession>> ScreenCastSession::create(QDBusConnection bus) {
    auto path = objectPathOf(callMutter(bus, kScreenCast, QString::fromLatin1(kScreenCastPath), kScreenCast,
                                        QStringLiteral("CreateSession"), {QVariantMap()}));
    if (!path) {
        return path.error();
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<ScreenCastSession>(new ScreenCastSession(bus, *path, false));
}

ScreenCastSession::~ScreenCastSession() {
    // A cast tied to a remote desktop ends with that session and is not stopped here. A session of
    // its own is stopped even if it was never started, since mutter has already made it.
    if (!drivenByRemoteDesktop_ && !closed_) {
        stop();
    }
}

Result<ScreenCastStream*> ScreenCastSession::addStream(const QString& method, const QVariantList& args) {
    auto path = objectPathOf(callMutter(bus_, kScreenCast, path_, kScreenCastSessionInterface, method, args));
    if (!path) {
        return path.error();
    }
    // The session is the stream's QObject parent and deletes it, so callers must not, and the
    // pointers are good only while the session lives.
    auto* stream = new ScreenCastStream(bus_, *path, this);
    streams_.append(stream);
    return stream;
}

Result<ScreenCastStream*> ScreenCastSession::recordVirtual(CursorMode cursor, bool isPlatform) {
    // The mode is sent as a quint32 because the D-Bus type goes by the C++ type; a plain int would
    // travel as a signed number.
    QVariantMap properties{{QStringLiteral("cursor-mode"), QVariant::fromValue(static_cast<quint32>(cursor))},
                           {QStringLiteral("is-platform"), isPlatform}};
    return addStream(QStringLiteral("RecordVirtual"), {properties});
}

Result<ScreenCastStream*> ScreenCastSession::recordMonitor(const QString& connector, CursorMode cursor) {
    QVariantMap properties{
        {QStringLiteral("cursor-mode"), QVariant::fromValue(static_cast<quint32>(cursor))}};
    return addStream(QStringLiteral("RecordMonitor"), {connector, properties});
}

// Only for a session from create(); a tied one gets its started flag from
// RemoteDesktopSession::start().
Status ScreenCastSession::start() {
    if (drivenByRemoteDesktop_) {
        return errorOf(
            QStringLiteral("a remote desktop's screen cast starts with the remote desktop session"));
    }
    auto reply =
        callMutter(bus_, kScreenCast, path_, kScreenCastSessionInterface, QStringLiteral("Start"), {});
    if (!reply) {
        return reply.error();
    }
    started_ = true;
    return {};
}

Status ScreenCastSession::stop() {
    if (closed_) {
        return {};
    }
    auto reply =
        callMutter(bus_, kScreenCast, path_, kScreenCastSessionInterface, QStringLiteral("Stop"), {});
    // Set even when the call failed, so that the destructor does not try again. A Closed signal
    // arriving later then emits nothing. The started flag stays as it was.
    closed_ = true;
    if (!reply) {
        return reply.error();
    }
    return {};
}

void ScreenCastSession::onClosed() {
    // Emits closed() at most once, and not for a session already marked closed by stop().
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

Result<std::unique_ptr<RemoteDesktopSession>> RemoteDesktopSession::create(QDBusConnection bus) {
    auto path = objectPathOf(callMutter(bus, kRemoteDesktop, QString::fromLatin1(kRemoteDesktopPath),
                                        kRemoteDesktop, QStringLiteral("CreateSession"), {}));
    if (!path) {
        return path.error();
    }
    const QString sessionPath = *path;
    auto id = readProperty(bus, kRemoteDesktop, sessionPath, kRemoteDesktopSessionInterface,
                           QStringLiteral("SessionId"));
    // No object holds the session yet, so no destructor would stop it: Stop has to be sent by
    // hand. Its own result is ignored, and the caller gets the error of the read.
    if (!id) {
        callMutter(bus, kRemoteDesktop, sessionPath, kRemoteDesktopSessionInterface, QStringLiteral("Stop"),
                   {});
        return id.error();
    }
    std::unique_ptr<RemoteDesktopSession> session(new RemoteDesktopSession(bus, sessionPath, id->toString()));
    // The id ties the new screen cast to this remote desktop session. The `true` passed below
    // makes the cast refuse start() and send no Stop when destroyed.
    auto screenCastPath = objectPathOf(callMutter(
        bus, kScreenCast, QString::fromLatin1(kScreenCastPath), kScreenCast, QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("remote-desktop-session-id"), session->id_}}}));
    if (!screenCastPath) {
        return screenCastPath.error();  // the session stops as it goes
    }
    session->screenCast_.reset(new ScreenCastSession(bus, *screenCastPath, true));
    return session;
}

// Runs while the screen cast member still exists, as members are destroyed after this body. A
// session already closed sends nothing.
RemoteDesktopSession::~RemoteDesktopSession() { stop(); }

Result<ScreenCastStream*> RemoteDesktopSession::addVirtualMonitor(CursorMode cursor) {
    auto stream = screenCast_ ? screenCast_->recordVirtual(cursor, true)
                              : Result<ScreenCastStream*>(errorOf(QStringLiteral("no screen cast")));
    // The session's Start covers just the streams added before it, so a later one is started by
    // itself. Before that, the stream is returned unstarted.
    if (stream && started_) {
        if (Status done = (*stream)->start(); !done) {
            return std::move(done).error();
        }
    }
    return stream;
}

Status RemoteDesktopSession::start() {
    auto reply =
        callMutter(bus_, kRemoteDesktop, path_, kRemoteDesktopSessionInterface, QStringLiteral("Start"), {});
    if (!reply) {
        return reply.error();
    }
    started_ = true;
    // The cast's own start() refuses to run, so its flag is set from here, and only once mutter
    // has accepted the start.
    if (screenCast_) {
        screenCast_->started_ = true;
    }
    return {};
}

Status RemoteDesktopSession::stop() {
    if (closed_) {
        return {};
    }
    // Marked before the call, so a Closed signal handled from here on emits nothing and a second
    // stop() returns at once, even if this one fails.
    closed_ = true;
    auto reply =
        callMutter(bus_, kRemoteDesktop, path_, kRemoteDesktopSessionInterface, QStringLiteral("Stop"), {});
    if (!reply) {
        return reply.error();
    }
    return {};
}

// The stream is named by its object path, sent as a plain string. The position goes out as it is,
// without being clamped to the stream's size.
Status RemoteDesktopSession::movePointer(const ScreenCastStream& stream, QPointF position) {
    auto reply = callMutter(bus_, kRemoteDesktop, path_, kRemoteDesktopSessionInterface,
                            QStringLiteral("NotifyPointerMotionAbsolute"),
                            {stream.objectPath(), position.x(), position.y()});
    if (!reply) {
        return reply.error();
    }
    return {};
}

void RemoteDesktopSession::onClosed() {
    // As with the screen cast, closed() tells of an end that did not come from stop().
    if (!closed_) {
        closed_ = true;
        emit closed();
    }
}

}  // namespace vistrel::gnome
