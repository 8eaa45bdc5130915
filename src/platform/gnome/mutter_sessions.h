#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <memory>
#include <optional>

#include "platform/gnome/mutter_error.h"

namespace vistrel::gnome {

// How a screen cast shows the pointer.
enum class CursorMode : quint32 { Hidden = 0, Embedded = 1, Metadata = 2 };

// One stream of a screen cast session: a monitor, or a virtual monitor that exists
// while a PipeWire consumer is connected to the stream's node.
class ScreenCastStream : public QObject {
    Q_OBJECT
public:
    ScreenCastStream(QDBusConnection bus, QString objectPath, QObject* parent);

    const QString& objectPath() const { return path_; }
    // The PipeWire node, once mutter has said which.
    std::optional<quint32> nodeId() const { return nodeId_; }

    // Starts a stream added to a session that runs already; a session's first streams
    // start with the session.
    Status start();

signals:
    void pipeWireStreamAdded(quint32 nodeId);

private slots:
    void onPipeWireStreamAdded(uint nodeId);

private:
    QDBusConnection bus_;
    QString path_;
    std::optional<quint32> nodeId_;
};

// A ScreenCast session: alone (RecordMonitor of a real monitor) or driven by a remote
// desktop session (RecordVirtual, and absolute pointer motion on its streams).
class ScreenCastSession : public QObject {
    Q_OBJECT
public:
    // A session on its own, started with start().
    static Result<std::unique_ptr<ScreenCastSession>> create(QDBusConnection bus);
    ~ScreenCastSession() override;

    const QString& objectPath() const { return path_; }

    // A virtual monitor; `isPlatform` makes mutter treat it as a monitor of the desktop
    // rather than a shared screen. It appears at the size the stream's consumer
    // negotiates.
    Result<ScreenCastStream*> recordVirtual(CursorMode cursor, bool isPlatform = true);
    Result<ScreenCastStream*> recordMonitor(const QString& connector, CursorMode cursor);
    const QList<ScreenCastStream*>& streams() const { return streams_; }

    Status start();
    Status stop();
    bool isStarted() const { return started_; }
    bool isClosed() const { return closed_; }

signals:
    // Mutter closed the session (its owner asked, a stream's consumer went away for
    // good, or mutter itself ended it).
    void closed();

private slots:
    void onClosed();

private:
    friend class RemoteDesktopSession;
    ScreenCastSession(QDBusConnection bus, QString path, bool drivenByRemoteDesktop);
    Result<ScreenCastStream*> addStream(const QString& method, const QVariantList& args);

    QDBusConnection bus_;
    QString path_;
    bool drivenByRemoteDesktop_ = false;
    bool started_ = false;
    bool closed_ = false;
    QList<ScreenCastStream*> streams_;
};

// A RemoteDesktop session with its screen cast: virtual monitors, and the pointer moved
// onto them.
class RemoteDesktopSession : public QObject {
    Q_OBJECT
public:
    static Result<std::unique_ptr<RemoteDesktopSession>> create(QDBusConnection bus);
    ~RemoteDesktopSession() override;

    const QString& sessionId() const { return id_; }
    const QString& objectPath() const { return path_; }
    ScreenCastSession& screenCast() { return *screenCast_; }

    // A new virtual monitor; once the session runs, its stream starts at once.
    Result<ScreenCastStream*> addVirtualMonitor(CursorMode cursor = CursorMode::Embedded);

    // Starts the session and every stream added so far.
    Status start();
    Status stop();
    bool isStarted() const { return started_; }
    bool isClosed() const { return closed_; }

    // Moves the pointer to `position` in `stream`'s pixels (its virtual monitor's
    // top-left is 0, 0).
    Status movePointer(const ScreenCastStream& stream, QPointF position);

signals:
    void closed();

private slots:
    void onClosed();

private:
    RemoteDesktopSession(QDBusConnection bus, QString path, QString id);

    QDBusConnection bus_;
    QString path_;
    QString id_;
    std::unique_ptr<ScreenCastSession> screenCast_;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace vistrel::gnome
