#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace vistrel {

class ControlService;

// One Vistrel per display. The first one claims the display's name on the D-Bus session
// bus (org.vistrel.Vistrel.<display>), or a local socket in the runtime folder where
// there is no session bus, and serves its control interface there; a later one finds
// it and hands its options over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `displayKey` names the display in D-Bus name characters, such as "Display1".
    explicit SingleInstance(QString displayKey, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString serviceName(const QString& displayKey);
    static QString socketPath(const QString& displayKey);

    // Claims the display; false when another Vistrel holds it.
    bool claim();
    bool isClaimed() const { return onBus_ || server_; }
    // Serves `service` to other processes; call after a successful claim.
    void serve(ControlService& service);
    // Where the claim is held, for messages.
    QString where() const;

private:
    QString key_;
    bool onBus_ = false;
    std::unique_ptr<QLocalServer> server_;
    ControlService* service_ = nullptr;
};

// The running Vistrel of a display, seen from another process.
class RemoteInstance {
public:
    // Nothing when no Vistrel runs on that display.
    static std::unique_ptr<RemoteInstance> find(const QString& displayKey);
    virtual ~RemoteInstance() = default;
    // Calls one of the control interface's methods; its text result (empty for those
    // without one), or nothing when the call failed, with the reason in `error`.
    virtual std::optional<QString> call(const QString& method, const QString& argument, QString* error) = 0;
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
