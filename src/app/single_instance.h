#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace vistrel {

class ControlService;

// The folder of the control socket: $XDG_RUNTIME_DIR when it is an absolute path to a
// folder of this user's with mode 0700, else $XDG_STATE_HOME/vistrel (or
// ~/.local/state/vistrel), made and checked the same way; never a shared folder such as
// /tmp. `make` false only looks.
Result<std::string> controlFolder(bool make = true);

// Whether the process at the other end of the connected local socket `fd` is to be
// trusted: one of this user's (SO_PEERCRED); why not when it is another user's.
Status trustedPeer(int fd);

// One Vistrel per display. The first one claims the display: a lock in the control
// folder, and the display's name on the D-Bus session bus (org.vistrel.Vistrel.<display>)
// when there is one. It serves its control interface on both: the bus, and a local
// socket beside the lock that answers only this user's processes. When the session bus
// goes, the socket goes on answering, and the name is taken again once a bus is back.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // A request line longer than this is refused and its client dropped.
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;
    // A client whose unread replies pass this is dropped.
    static constexpr qint64 kMaxUnreadBytes = 1024 * 1024;
    // Clients served at once; one more is told so and closed.
    static constexpr int kMaxClients = 128;
    // How often a lost session bus is looked for again.
    static constexpr int kBusRetryMs = 1000;

    // `displayKey` names the display in D-Bus name characters, such as "Display1".
    explicit SingleInstance(QString displayKey, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString serviceName(const QString& displayKey);
    // The socket's path in the control folder, or why there is none.
    static Result<QString> socketPath(const QString& displayKey, bool make = true);

    // Claims the display; false when another Vistrel holds it.
    bool claim();
    bool isClaimed() const { return locked_ || onBus_; }
    // Serves `service` to other processes; call after a successful claim.
    void serve(ControlService& service);
    // Serves one connection already made (the socket's own are served by serve()).
    void serveConnection(QLocalSocket* socket);
    // Where the claim is held, for messages.
    QString where() const;
    // Why there is no control socket, for the user; empty when there is one.
    std::string unreachable() const { return unreachable_; }
    bool onBus() const { return onBus_; }

private:
    void takeBusName();
    void watchBus();
    void answer(QLocalSocket* socket);

    QString key_;
    QString socketPath_;
    int lockFd_ = -1;
    bool locked_ = false;
    bool onBus_ = false;
    std::string unreachable_;
    QString busName_;
    int busGeneration_ = 0;
    std::unique_ptr<QLocalServer> server_;
    ControlService* service_ = nullptr;
    int clients_ = 0;
};

// The running Vistrel of a display, seen from another process.
class RemoteInstance {
public:
    // Null when no Vistrel runs on that display; the error when the one there is none
    // this user's processes can trust.
    static Result<std::unique_ptr<RemoteInstance>> find(const QString& displayKey);
    // Over a local socket already connected; the error when its peer is another user's.
    static Result<std::unique_ptr<RemoteInstance>> overSocket(std::unique_ptr<QLocalSocket> socket);
    virtual ~RemoteInstance() = default;
    // Calls one of the control interface's methods: its text result (empty for those
    // without one), or why the call failed.
    virtual Result<QString> call(const QString& method, const QString& argument) = 0;
};

struct CommandLine;
class Console;

// Hands the command line to the running Vistrel: its layout values, then the window or
// the split's action, the status (printed on stdout), and a quit last. What the command
// line ignored and what the running one refused go to `console`. The exit status:
// --status gives 0 while a split runs and 3 otherwise; a failed call gives 1.
int handOver(RemoteInstance& remote, const CommandLine& line, Console& console);

// Whether the command line only asks about or stops a running Vistrel (--status,
// --stop, --quit and nothing that launches one).
bool answersWithoutLaunching(const CommandLine& line);

// The answer to such a command line when no Vistrel runs on the display: --status
// prints "stopped" and gives 3, --stop and --quit say there is nothing to stop.
int answerWithoutInstance(const CommandLine& line, Console& console);

// One control call over the local socket: the request and reply lines, and the
// server's dispatch to the service.
std::optional<QString> dispatchControl(ControlService& service, const QString& method,
                                       const QString& argument);

}  // namespace vistrel
