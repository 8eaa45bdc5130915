/*
 * Keeps one instance per display key and carries commands to it from later launches. The session
 * bus is used when it is connected; otherwise a local socket carries one JSON object per line in
 * each direction. The owner calls claim() and then serve(), while another process calls find() and
 * passes the result to handOver(). Both sides choose the transport by the same test, which is what
 * lets them meet. Bus calls reach the slots of ControlService directly, and socket requests go
 * through dispatchControl.
 */
#include "app/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "app/command_line.h"
#include "app/control_service.h"
#include "core/console.h"

namespace vistrel {

namespace {

// In milliseconds. It bounds each bus call and each single wait on the socket, not a whole
// exchange.
constexpr int kCallTimeoutMs = 10000;

// Methods taking one text argument; the others take none.
bool takesArgument(const QString& method) {
    // Both transports rely on this list: a bus call must carry the arguments its slot declares, so
    // a new slot with a text parameter has to be added here.
    return method == QLatin1String("SetLayout") || method == QLatin1String("SetLooksLike");
}

// Compact JSON holds no raw line break, since one inside the argument is escaped, so the final
// newline marks the end of the request. SetLayout with "0.5,0.5" becomes
// {"argument":"0.5,0.5","method":"SetLayout"}.
QByteArray requestLine(const QString& method, const QString& argument) {
    QJsonObject request{{"method", method}};
    if (takesArgument(method)) request.insert("argument", argument);
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

class BusInstance : public RemoteInstance {
public:
    explicit BusInstance(QString service) : service_(std::move(service)) {}
    std::optional<QString> call(const QString& method, const QString& argument, QString* error) override {
        QDBusMessage message = QDBusMessage::createMethodCall(service_, ControlService::kObjectPath,
                                                              ControlService::kInterface, method);
        if (takesArgument(method)) message << argument;
        QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
        // A Vistrel that has just claimed the display serves its object a moment later.
        for (int k = 0;
             k < 50 && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"); ++k) {
            // At most 50 pauses, about 5 seconds besides the calls themselves. Any other error, or
            // a reply, ends the loop at once.
            QThread::msleep(100);
            reply = QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
        }
        if (reply.type() != QDBusMessage::ReplyMessage) {
            if (error) *error = reply.errorMessage();
            return std::nullopt;
        }
        // A slot returning nothing sends no arguments. That becomes an empty text, which callers
        // can tell from nullopt, the sign of a failed call.
        return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString();
    }

private:
    QString service_;
};

class SocketInstance : public RemoteInstance {
public:
    explicit SocketInstance(std::unique_ptr<QLocalSocket> socket) : socket_(std::move(socket)) {}
    std::optional<QString> call(const QString& method, const QString& argument, QString* error) override {
        socket_->write(requestLine(method, argument));
        socket_->waitForBytesWritten(kCallTimeoutMs);
        // Waits until a full line is buffered, since a reply may arrive in pieces. The timeout
        // starts afresh with each piece.
        while (!socket_->canReadLine()) {
            if (!socket_->waitForReadyRead(kCallTimeoutMs)) {
                if (error) *error = socket_->errorString();
                return std::nullopt;
            }
        }
        const QJsonObject reply = QJsonDocument::fromJson(socket_->readLine()).object();
        if (reply.contains("error")) {
            if (error) *error = reply.value("error").toString();
            return std::nullopt;
        }
        return reply.value("result").toString();
    }

private:
    std::unique_ptr<QLocalSocket> socket_;
};

// An instance's socket answers; one left by an instance that died does not.
std::unique_ptr<QLocalSocket> connectTo(const QString& path) {
    // Returns null unless the connection is made within a second, so callers can use the result as
    // a test for a living instance.
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(1000)) return nullptr;
    return socket;
}

}  // namespace

SingleInstance::SingleInstance(QString displayKey, QObject* parent)
    : QObject(parent), key_(std::move(displayKey)) {}

SingleInstance::~SingleInstance() {
    // Set only by a successful registration, so a process that lost the claim does not touch the
    // owner's name. Where the socket is used, there is nothing to take off the bus.
    if (onBus_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(ControlService::kObjectPath);
        bus.unregisterService(serviceName(key_));
    }
}

QString SingleInstance::serviceName(const QString& displayKey) {
    return QStringLiteral("org.vistrel.Vistrel.") + displayKey;
}

QString SingleInstance::socketPath(const QString& displayKey) {
    // claim() and find() both build the path here, so an owner and its callers agree on it as long
    // as they see the same runtime folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/vistrel-") + displayKey;
}

// Returns false when another process holds the display. It may be called again after a failure,
// which lets a launch wait for an owner that is ending.
bool SingleInstance::claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // The bus hands a name to one connection only, so two launches at once cannot
        // both win.
        const auto reply =
            bus.interface()->registerService(serviceName(key_), QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        onBus_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
        return onBus_;
    }
    const QString path = socketPath(key_);
    // This test must come before the removal below: a socket that answers belongs to a running
    // instance, and deleting its file would cut that instance off from new callers. A file that
    // does not answer is removed because listen() fails on an existing path.
    if (connectTo(path)) return false;
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    // Limits the socket to the current user. It has to be set before listen(), which applies it.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Losing a race for the socket to another launch means that one runs.
    if (!server->listen(path)) return false;
    server_ = std::move(server);
    return true;
}

void SingleInstance::serve(ControlService& service) {
    // Kept as a plain pointer and used for later socket requests, so the service must outlive
    // them.
    service_ = &service;
    if (onBus_) {
        // The public slots and properties of ControlService thereby become the bus interface;
        // renaming one changes what callers must send.
        QDBusConnection::sessionBus().registerObject(
            ControlService::kObjectPath, &service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        return;
    }
    if (!server_) return;
    const auto accept = [this] {
        // One newConnection signal may stand for several waiting callers, so the queue is emptied
        // each time.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // One signal may bring several requests, or only part of one. Full lines are
                // answered in order, and a partial line stays buffered until the rest arrives.
                while (socket->canReadLine()) {
                    const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
                    const QString method = request.value("method").toString();
                    QJsonObject reply;
                    // A line that is not a JSON object parses to an empty one, so its method is
                    // empty and the caller gets an error reply instead of silence.
                    if (const auto result =
                            dispatchControl(*service_, method, request.value("argument").toString())) {
                        reply.insert("result", *result);
                    } else {
                        reply.insert("error", QStringLiteral("no method \"%1\"").arg(method));
                    }
                    socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
                }
            });
            // Requests sent before this one was served.
            if (socket->canReadLine())
                QMetaObject::invokeMethod(socket, &QLocalSocket::readyRead, Qt::QueuedConnection);
        }
    };
    connect(server_.get(), &QLocalServer::newConnection, this, accept);
    // Callers that connected between the claim and now.
    accept();
}

QString SingleInstance::where() const {
    return onBus_ ? QStringLiteral("D-Bus name ") + serviceName(key_)
                  : QStringLiteral("socket ") + socketPath(key_);
}

// A connected bus settles the answer: if the name is not registered there, the socket is not
// tried, just as claim() would not have used it.
std::unique_ptr<RemoteInstance> RemoteInstance::find(const QString& displayKey) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QString name = SingleInstance::serviceName(displayKey);
        if (!bus.interface()->isServiceRegistered(name).value()) return nullptr;
        return std::make_unique<BusInstance>(name);
    }
    auto socket = connectTo(SingleInstance::socketPath(displayKey));
    if (!socket) return nullptr;
    return std::make_unique<SocketInstance>(std::move(socket));
}

// Options are sent in a fixed order, whatever their order on the command line: layout values first
// so that a start uses them, then the actions, then the status so that it reflects them, and
// quitting last because nothing can be asked afterwards.
int handOver(RemoteInstance& remote, const CommandLine& line, Console& console) {
    for (const std::string& ignored : line.ignored) reportToConsole(console, ignored);
    if (line.snapshot) {
        reportToConsole(console,
                        "ignored \"--snapshot " + *line.snapshot +
                            "\": a Vistrel already runs on this display; a snapshot needs one of its own "
                            "(stop that one with vistrel --quit)");
    }
    int status = 0;
    const auto call = [&](const char* method, const QString& argument = {}) -> std::optional<QString> {
        // After one failed call the remaining ones are skipped, so an instance that hangs costs
        // one timeout and one message.
        if (status == kExitFailure) return std::nullopt;
        QString error;
        std::optional<QString> result = remote.call(QString::fromLatin1(method), argument, &error);
        if (!result) {
            reportToConsole(console, std::string("the running Vistrel did not answer ") + method + ": " +
                                         error.toStdString());
            status = kExitFailure;
        }
        return result;
    };
    for (const auto& [method, value] :
         {std::pair{"SetLayout", line.layout}, std::pair{"SetLooksLike", line.looksLike}}) {
        if (!value) continue;
        const std::optional<QString> refused = call(method, QString::fromStdString(*value));
        // A refused value is only reported. The exit status stays as it was and the later options
        // are still sent.
        if (refused && !refused->isEmpty()) reportToConsole(console, refused->toStdString());
    }
    if (line.anyWindowManager) call("AllowAnyWindowManager");
    const bool acts = line.start || line.toggle || line.stop || line.status || line.quit;
    // A bare second launch opens the settings window, while "--start" or "--layout 0.5,0.5" alone
    // does not. "--any-window-manager" or "--snapshot" alone still counts as bare.
    if (line.settings || (!acts && !line.layout && !line.looksLike)) call("OpenSettings");
    if (line.start) call("Start");
    if (line.toggle) call("Toggle");
    if (line.stop) call("Stop");
    if (line.status) {
        if (const std::optional<QString> text = call("Status")) {
            const QByteArray bytes = text->toUtf8();
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
            std::fflush(stdout);
            // Relies on the first line written by statusText. "starting" also gives kExitStopped,
            // so "--start --status" can end with 3 while the split is still coming up.
            if (status != kExitFailure && !text->startsWith(QStringLiteral("state: running\n")))
                status = kExitStopped;
        }
    }
    if (line.quit) call("Quit");
    return status;
}

// True for "--status" or "--stop --quit", false for "--stop --start" or "--status --layout
// 0.5,0.5", which may still launch. Toggle counts as a launching option because it can start a
// split.
bool answersWithoutLaunching(const CommandLine& line) {
    return (line.status || line.stop || line.quit) &&
           !(line.start || line.settings || line.toggle || line.layout || line.looksLike || line.snapshot);
}

int answerWithoutInstance(const CommandLine& line, Console& console) {
    for (const std::string& ignored : line.ignored) reportToConsole(console, ignored);
    if (line.status) {
        // With pid 0 and no panes, two lines are printed: the state, then "last error: none".
        const QByteArray text =
            ControlService::statusText(QStringLiteral("stopped (no Vistrel runs on this display)"), {}, {}, 0)
                .toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
        return kExitStopped;
    }
    // Stopping or quitting what does not run counts as success, so scripts get 0. With "--status"
    // also given, the branch above decides and returns 3.
    reportToConsole(console, "no Vistrel runs on this display, so there is nothing to stop");
    return 0;
}

// Maps a method name from the socket to its slot. The comma expressions run a slot that returns
// nothing and yield an empty text, leaving nullopt to mean an unknown name. The names must match
// the slots the bus exports, and a new slot needs its own line here to be reachable over the
// socket.
std::optional<QString> dispatchControl(ControlService& service, const QString& method,
                                       const QString& argument) {
    if (method == QLatin1String("Start")) return service.Start(), QString();
    if (method == QLatin1String("Stop")) return service.Stop(), QString();
    if (method == QLatin1String("Toggle")) return service.Toggle(), QString();
    if (method == QLatin1String("Quit")) return service.Quit(), QString();
    if (method == QLatin1String("OpenSettings")) return service.OpenSettings(), QString();
    if (method == QLatin1String("SetLayout")) return service.SetLayout(argument);
    if (method == QLatin1String("SetLooksLike")) return service.SetLooksLike(argument);
    if (method == QLatin1String("Status")) return service.Status();
    if (method == QLatin1String("AllowAnyWindowManager")) return service.AllowAnyWindowManager(), QString();
    return std::nullopt;
}

}  // namespace vistrel
