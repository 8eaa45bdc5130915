/*
 * Lets one Vistrel per display key run and lets later launches talk to it. A starting process
 * claims the display with a file lock and a session bus name, then serves a control service over
 * D-Bus and over a local socket that carries one JSON object per line. A later launch looks for
 * the running instance on the bus first, then at the socket, and turns its command line into calls
 * on it. The claim has to come before serving, since it sets up the bus connection and the
 * listening socket that serving uses. Both sides derive the bus name and socket path from the same
 * key and environment.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/control_service.h"
#include "core/log.h"
#include "model/launch_options.h"
#include "platform/private_folder.h"

namespace vistrel {

namespace {

// Bounds each blocking step, not a whole request: a bus call that is retried, or a socket reply
// that arrives in pieces, gets this long again each time.
constexpr int kCallTimeoutMs = 10000;

// Methods taking one text argument; the others take none.
bool takesArgument(const QString& method) {
    // Has to agree with dispatchControl and the service's slots: a method left out here is sent
    // without its text, and the socket side then reads an empty argument.
    return method == QLatin1String("SetLayout") || method == QLatin1String("SetLooksLike");
}

// Compact JSON escapes line breaks inside strings, so the one raw newline is the end of the
// request. Start gives {"method":"Start"} and a newline.
QByteArray requestLine(const QString& method, const QString& argument) {
    QJsonObject request{{"method", method}};
    if (takesArgument(method)) request.insert("argument", argument);
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

// `member` is "result" or "error"; SocketInstance::call tells success from failure by which of the
// two is there.
QByteArray replyLine(const char* member, const QString& text) {
    return QJsonDocument(QJsonObject{{member, text}}).toJson(QJsonDocument::Compact) + '\n';
}

std::string errorText(int error) { return std::strerror(error); }

// Unset, empty and relative values all come back as an empty string. A relative path would mean a
// different folder in each process's working directory, so two launches could miss each other.
std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::string(value) : std::string();
}

// Why `path` is not a runtime folder this user alone can use: absent, a link, not a
// folder, another user's or open to others.
std::string runtimeFolderRefusal(const std::string& path) {
    // The folder is opened once and then examined through the descriptor, so the owner and mode
    // checked below belong to the very folder that was opened, even if the path is swapped
    // meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "XDG_RUNTIME_DIR (" + path + ") cannot be opened as a folder: " + errorText(errno);
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!looked) return "XDG_RUNTIME_DIR (" + path + ") cannot be looked at";
    if (st.st_uid != ::geteuid())
        return "XDG_RUNTIME_DIR (" + path + ") belongs to another user (uid " + std::to_string(st.st_uid) +
               ")";
    // The mask keeps the setuid, setgid and sticky bits too, so 01700 is refused just as 0755 is.
    // Four octal digits and the terminator fit the buffer.
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "XDG_RUNTIME_DIR (" + path + ") has mode " + mode + ", not 0700";
    }
    return {};
}

class BusInstance : public RemoteInstance {
public:
    explicit BusInstance(QString service) : service_(std::move(service)) {}
    Result<QString> call(const QString& method, const QString& argument) override {
        QDBusMessage message = QDBusMessage::createMethodCall(service_, ControlService::kObjectPath,
                                                              ControlService::kInterface, method);
        if (takesArgument(method)) message << argument;
        QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
        // A Vistrel that has just claimed the display serves its object a moment later.
        for (int k = 0;
             k < 50 && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"); ++k) {
            // Only the missing object is waited for, with at most 50 pauses of 100 ms, about five
            // seconds besides the calls themselves. Another error, or a reply, ends the loop at
            // once.
            QThread::msleep(100);
            reply = QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
        }
        // Timeouts and a lost bus also arrive here as error messages. A slot that returns nothing
        // replies without arguments, which becomes the same empty string the socket gives for it.
        if (reply.type() != QDBusMessage::ReplyMessage) return Error(reply.errorMessage().toStdString());
        return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString();
    }

private:
    QString service_;
};

// Owns one connected socket and sends one request at a time. Replies carry no identifier and are
// matched by order alone, so after a timeout a late reply would be taken for the next call's;
// handOver therefore makes no call after a failed one.
class SocketInstance : public RemoteInstance {
public:
    explicit SocketInstance(std::unique_ptr<QLocalSocket> socket) : socket_(std::move(socket)) {
        // A reply is a short line: one that never ends is not read without bound.
        socket_->setReadBufferSize(SingleInstance::kMaxRequestBytes + 1);
    }
    Result<QString> call(const QString& method, const QString& argument) override {
        socket_->write(requestLine(method, argument));
        socket_->waitForBytesWritten(kCallTimeoutMs);
        while (!socket_->canReadLine()) {
            // The read buffer holds one byte more than the limit, so going over it means the
            // buffer is full without a newline. Waiting on would only run into the timeout, as Qt
            // reads no more into a full buffer.
            if (socket_->bytesAvailable() > SingleInstance::kMaxRequestBytes)
                return Error("its reply is longer than 64 KiB");
            if (!socket_->waitForReadyRead(kCallTimeoutMs))
                return Error(socket_->errorString().toStdString());
        }
        const QJsonObject reply = QJsonDocument::fromJson(socket_->readLine()).object();
        if (reply.contains("error")) return Error(reply.value("error").toString().toStdString());
        return reply.value("result").toString();
    }

private:
    std::unique_ptr<QLocalSocket> socket_;
};

// An instance's socket answers; one left by an instance that died does not.
std::unique_ptr<QLocalSocket> connectTo(const QString& path) {
    // Null when nothing accepts within a second, which callers treat as no instance running.
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(1000)) return nullptr;
    return socket;
}

}  // namespace

// Prefers XDG_RUNTIME_DIR, then falls back to "vistrel" under XDG_STATE_HOME or, without that,
// under HOME: HOME=/home/u gives /home/u/.local/state/vistrel. With `make` false the fallback is
// only checked, so looking for an instance creates nothing. An error names why both choices
// failed.
Result<std::string> controlFolder(bool make) {
    std::string runtimeWhy;
    if (const std::string runtime = absoluteVariable("XDG_RUNTIME_DIR"); !runtime.empty()) {
        runtimeWhy = runtimeFolderRefusal(runtime);
        if (runtimeWhy.empty()) return runtime;
    } else {
        // The variable can be set and still end up here, when it is empty or relative; the two
        // cases get different messages.
        runtimeWhy = std::getenv("XDG_RUNTIME_DIR") ? "XDG_RUNTIME_DIR is not an absolute path"
                                                    : "XDG_RUNTIME_DIR is not set";
    }
    std::string state = absoluteVariable("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = absoluteVariable("HOME");
        if (!home.empty()) state = home + "/.local/state";
    }
    if (state.empty())
        return Error(runtimeWhy + ", and neither XDG_STATE_HOME nor HOME names a folder of this user's");
    const std::string folder = state + "/vistrel";
    const Status usable = make ? makePrivateFolder(folder) : checkPrivateFolder(folder);
    if (!usable) return Error(runtimeWhy + ", and " + usable.error().text);
    return folder;
}

// Asks the kernel which user is at the other end of a connected Unix socket, so the answer does
// not depend on anything the peer sends. Used both ways: by the server on its clients and by a
// client on the server it reached.
Status trustedPeer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return Error("its user cannot be told: " + errorText(errno));
    if (peer.uid != ::geteuid()) {
        return Error("it runs as another user (uid " + std::to_string(peer.uid) + ", not " +
                     std::to_string(::geteuid()) + ")");
    }
    return {};
}

SingleInstance::SingleInstance(QString displayKey, QObject* parent)
    : QObject(parent), key_(std::move(displayKey)) {}

// The socket is closed and removed while the lock is still held. Were the lock released first, a
// new launch could already be listening at that path and would have its socket deleted here.
SingleInstance::~SingleInstance() {
    if (onBus_) {
        // This reference ends with the block, before the disconnect below: Qt keeps a connection
        // open while QDBusConnection objects still refer to it.
        QDBusConnection bus(busName_);
        bus.unregisterObject(ControlService::kObjectPath);
        bus.unregisterService(serviceName(key_));
    }
    if (!busName_.isEmpty()) QDBusConnection::disconnectFromBus(busName_);
    if (server_) {
        server_->close();
        QLocalServer::removeServer(socketPath_);
    }
    // The lock goes with the descriptor.
    if (lockFd_ >= 0) ::close(lockFd_);
}

// The key becomes the last element of a bus name, so it may hold only characters D-Bus allows
// there.
QString SingleInstance::serviceName(const QString& displayKey) {
    return QStringLiteral("org.vistrel.Vistrel.") + displayKey;
}

// Key "x" in /run/user/1000 gives /run/user/1000/vistrel-x, and claim puts its lock beside it with
// ".lock" added. Claiming and finding both come through here, so they agree on the path.
Result<QString> SingleInstance::socketPath(const QString& displayKey, bool make) {
    const auto folder = controlFolder(make);
    if (!folder) return folder.error();
    return QString::fromStdString(*folder) + QStringLiteral("/vistrel-") + displayKey;
}

// Takes the lock first, then the bus name, and listens only once neither belongs to someone else.
// False when another instance holds either one. A lock already held is kept and not taken again.
bool SingleInstance::claim() {
    const auto path = socketPath(key_);
    std::string why = path ? std::string() : path.error().text;
    socketPath_ = path.value_or(QString());
    if (!locked_ && !socketPath_.isEmpty()) {
        // The lock decides who owns the socket's path, so that a launch never removes
        // the socket of one that runs. It is released when the process ends, however.
        const QByteArray lock = (socketPath_ + QStringLiteral(".lock")).toLocal8Bit();
        // Close-on-exec matters for more than tidiness: a flock lives as long as any copy of its
        // descriptor, so a program started from here could otherwise keep the display claimed
        // after this process ends.
        lockFd_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
        } else {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            if (lockFd_ >= 0) ::close(lockFd_);
            lockFd_ = -1;
            // Held: another Vistrel runs on this display.
            if (error == EWOULDBLOCK) return false;
            why = "its lock " + lock.toStdString() + " cannot be used: " + errorText(error);
            // A lock that fails for another reason does not stop the launch. The empty path makes
            // the rest go on without a socket, leaving the bus as the way to be reached.
            socketPath_.clear();
        }
    }
    if (!why.empty()) unreachable_ = "no control socket (" + why + ")";

    takeBusName();
    // The bus has another Vistrel's name for this display.
    if (!onBus_ && !busName_.isEmpty() && QDBusConnection(busName_).isConnected()) {
        // A connected bus without the name means somebody else has it. The lock is given back and
        // marked as not held, so a later claim starts afresh.
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        locked_ = false;
        return false;
    }
    if (locked_) {
        // A process that died leaves its socket file behind, and listening at an existing path
        // fails. Deleting it is right only because the lock is held: no living instance can own
        // it.
        QLocalServer::removeServer(socketPath_);
        auto server = std::make_unique<QLocalServer>();
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(socketPath_)) {
            server_ = std::move(server);
        } else {
            unreachable_ = "no control socket (" + socketPath_.toStdString() +
                           " cannot be made: " + server->errorString().toStdString() + ")";
        }
    }
    // With neither a socket path nor a bus name the launch still goes ahead, merely out of reach
    // of later ones; `unreachable_` says why there is no socket.
    return isClaimed() || (socketPath_.isEmpty() && !onBus_);
}

void SingleInstance::takeBusName() {
    if (!busName_.isEmpty()) QDBusConnection::disconnectFromBus(busName_);
    // Qt returns the existing connection for a name it knows, even a dead one, so each attempt
    // uses a new one: vistrel-control-1, then vistrel-control-2.
    busName_ = QStringLiteral("vistrel-control-%1").arg(++busGeneration_);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName_);
    // Leaves onBus_ as it was, which is why watchBus clears it before calling.
    if (!bus.isConnected()) return;
    // The bus hands a name to one connection only, so two launches at once cannot both
    // win.
    const auto reply =
        bus.interface()->registerService(serviceName(key_), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    onBus_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    // During the claim there is no service yet and only the name is taken; serve adds the object.
    // Callers in between get UnknownObject, which BusInstance::call retries. After a reconnect the
    // object is exported here.
    if (onBus_ && service_) {
        bus.registerObject(ControlService::kObjectPath, service_,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    }
}

// Runs on the timer that serve starts and acts only when the connection is lost. If another
// process has the name by then, this one keeps running with onBus_ false.
void SingleInstance::watchBus() {
    if (QDBusConnection(busName_).isConnected()) return;
    // Only a bus the session names is looked for: asking libdbus without one would have
    // it launch a bus of its own every time.
    const bool named = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    // A session bus may listen at "bus" in the runtime folder without the environment variable
    // being set, so that file counts as a named bus too.
    const std::string runtime = absoluteVariable("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!named && (runtime.empty() || ::stat((runtime + "/bus").c_str(), &st) != 0)) return;
    // Gone, or never there: the socket answers meanwhile.
    onBus_ = false;
    takeBusName();
}

// Call it after claim, and once: each call adds another timer and another handler. Only a pointer
// to the service is kept, so it must live as long as requests can arrive.
void SingleInstance::serve(ControlService& service) {
    service_ = &service;
    if (onBus_) {
        QDBusConnection(busName_).registerObject(
            ControlService::kObjectPath, &service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    }
    // Started before the check for a server, so an instance without a socket also gets back on the
    // bus.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &SingleInstance::watchBus);
    watch->start(kBusRetryMs);
    if (!server_) return;
    // One newConnection signal may stand for several waiting clients, so the queue is emptied each
    // time.
    const auto accept = [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) serveConnection(socket);
    };
    connect(server_.get(), &QLocalServer::newConnection, this, accept);
    // Callers that connected between the claim and now.
    accept();
}

void SingleInstance::serveConnection(QLocalSocket* socket) {
    socket->setParent(this);
    // The flush hands the reason to the system before abort throws away what Qt still buffers.
    // Refused sockets never enter the count, as the handler that lowers it is connected further
    // down.
    const auto refuse = [socket](const QString& why) {
        socket->write(replyLine("error", why));
        socket->flush();
        socket->abort();
        socket->deleteLater();
    };
    if (const Status trusted = trustedPeer(static_cast<int>(socket->socketDescriptor())); !trusted)
        return refuse(QStringLiteral("this Vistrel answers only its own user's programs, and ") +
                      QString::fromStdString(trusted.error().text));
    if (clients_ >= kMaxClients)
        return refuse(QStringLiteral("this Vistrel serves %1 clients at once already").arg(kMaxClients));
    ++clients_;
    // The count is tied to the socket's destruction, not its disconnection, so however a client
    // goes, and however many times deleteLater is called, it is lowered once.
    connect(socket, &QObject::destroyed, this, [this] { --clients_; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Qt stops reading once this much waits unread: a line that never ends costs no more.
    socket->setReadBufferSize(kMaxRequestBytes + 1);
    // Bytes that came before this connection announced themselves to nobody, so readyRead is
    // raised once more below. Queuing it lets answer run from the event loop after this method has
    // returned.
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
    // Requests sent before this one was served.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, &QLocalSocket::readyRead, Qt::QueuedConnection);
}

// Answers each complete line in order and leaves a partial one in the buffer until more arrives.
void SingleInstance::answer(QLocalSocket* socket) {
    // A queued readyRead can still arrive between drop and the actual deletion; the aborted socket
    // is ignored then.
    if (socket->state() != QLocalSocket::ConnectedState) return;
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    while (socket->canReadLine()) {
        // The buffer holds at most the limit plus one byte, so this size takes a whole line with
        // its newline and never splits one. Text that is not a JSON object yields an empty method
        // name and gets the error reply.
        const QJsonObject request = QJsonDocument::fromJson(socket->readLine(kMaxRequestBytes + 2)).object();
        const QString method = request.value("method").toString();
        const std::optional<QString> result =
            service_ ? dispatchControl(*service_, method, request.value("argument").toString())
                     : std::nullopt;
        socket->write(
            result ? replyLine("result", *result)
                   : replyLine("error", QStringLiteral("no method \"%1\"")
                                            .arg(QString::fromStdString(excerpt(method.toStdString())))));
        // A client that does not read its replies is not given memory without end.
        if (socket->bytesToWrite() > kMaxUnreadBytes) return drop();
    }
    // No complete line is left at this point, so this many bytes belong to one unfinished request.
    // The newline is not counted: a request of exactly the limit still passes.
    if (socket->bytesAvailable() > kMaxRequestBytes) {
        socket->write(replyLine("error", QStringLiteral("a request is longer than 64 KiB; closing")));
        socket->flush();
        drop();
    }
}

QString SingleInstance::where() const {
    QStringList places;
    if (onBus_) places << QStringLiteral("D-Bus name ") + serviceName(key_);
    if (!socketPath_.isEmpty()) places << QStringLiteral("socket ") + socketPath_;
    return places.join(QStringLiteral(", "));
}

// Checks who owns the other end before any request is written to it.
Result<std::unique_ptr<RemoteInstance>> RemoteInstance::overSocket(std::unique_ptr<QLocalSocket> socket) {
    if (const Status trusted = trustedPeer(static_cast<int>(socket->socketDescriptor())); !trusted)
        return Error("the control socket is not this user's Vistrel: " + trusted.error().text);
    return std::unique_ptr<RemoteInstance>(std::make_unique<SocketInstance>(std::move(socket)));
}

// Three outcomes: an instance, a null pointer when none is running, or an error when the socket
// answers but the owner check fails.
Result<std::unique_ptr<RemoteInstance>> RemoteInstance::find(const QString& displayKey) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QString name = SingleInstance::serviceName(displayKey);
        if (bus.interface()->isServiceRegistered(name).value())
            return std::unique_ptr<RemoteInstance>(std::make_unique<BusInstance>(name));
    }
    // Without a bus, or one that came after the running Vistrel lost its own.
    const auto path = SingleInstance::socketPath(displayKey, false);
    // No usable folder means no socket could be found there, so it counts as nothing running.
    if (!path) return std::unique_ptr<RemoteInstance>();
    auto socket = connectTo(*path);
    if (!socket) return std::unique_ptr<RemoteInstance>();
    return overSocket(std::move(socket));
}

// Settings are changed before anything is started, the status is read after the actions so that it
// shows their effect, and Quit goes last because nothing can be asked afterwards. Returns the
// process's exit status.
int handOver(RemoteInstance& remote, const CommandLine& line, Console& console) {
    for (const std::string& ignored : line.ignored) log(console, LogLevel::Warning, ignored);
    if (line.snapshot) {
        log(console, LogLevel::Warning,
            "ignored \"--snapshot " + *line.snapshot +
                "\": a Vistrel already runs on this display; a snapshot needs one of its own "
                "(stop that one with vistrel --quit)");
    }
    int status = 0;
    const auto call = [&](const char* method, const QString& argument = {}) -> std::optional<QString> {
        // The first unanswered call turns all later ones into no-ops, so one dead instance costs
        // one timeout and one message.
        if (status == kExitFailure) return std::nullopt;
        Result<QString> result = remote.call(QString::fromLatin1(method), argument);
        if (!result) {
            log(console, LogLevel::Error,
                std::string("the running Vistrel did not answer ") + method + ": " + result.error().text);
            status = kExitFailure;
            return std::nullopt;
        }
        return *result;
    };
    for (const auto& [method, value] :
         {std::pair{"SetLayout", line.layout}, std::pair{"SetLooksLike", line.looksLike}}) {
        if (!value) continue;
        const std::optional<QString> refused = call(method, QString::fromStdString(*value));
        // Three cases: no value means the call failed and was logged already, an empty text means
        // accepted, and other text is the reason for refusal. A refusal is logged without changing
        // the exit status.
        if (refused && !refused->isEmpty()) log(console, LogLevel::Error, refused->toStdString());
    }
    if (line.anyWindowManager) call("AllowAnyWindowManager");
    const bool acts = line.start || line.toggle || line.stop || line.status || line.quit;
    // A command line that asks for nothing opens the settings. A layout alone does not, while a
    // snapshot alone, ignored above, still does.
    if (line.settings || (!acts && !line.layout && !line.looksLike)) call("OpenSettings");
    if (line.start) call("Start");
    if (line.toggle) call("Toggle");
    if (line.stop) call("Stop");
    if (line.status) {
        if (const std::optional<QString> text = call("Status")) {
            const QByteArray bytes = text->toUtf8();
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
            std::fflush(stdout);
            // The newline is part of the comparison, so a first line with more text after
            // "running" counts as stopped.
            if (status != kExitFailure && !text->startsWith(QStringLiteral("state: running\n")))
                status = kExitStopped;
        }
    }
    if (line.quit) call("Quit");
    return status;
}

// True when the request makes sense only for an instance that already runs. Status alone
// qualifies; status with start does not, as that has to launch one.
bool answersWithoutLaunching(const CommandLine& line) {
    return (line.status || line.stop || line.quit) &&
           !(line.start || line.settings || line.toggle || line.layout || line.looksLike || line.snapshot);
}

// Status takes precedence over stop and quit, and reports the stopped state in its exit code.
// Stopping what is not running counts as success.
int answerWithoutInstance(const CommandLine& line, Console& console) {
    for (const std::string& ignored : line.ignored) log(console, LogLevel::Warning, ignored);
    if (line.status) {
        const QByteArray text =
            ControlService::statusText(QStringLiteral("stopped (no Vistrel runs on this display)"), {}, {}, 0)
                .toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
        return kExitStopped;
    }
    log(console, LogLevel::Info, "no Vistrel runs on this display, so there is nothing to stop");
    return 0;
}

// The socket's counterpart of the slots exported on D-Bus; only the names listed here can be
// reached, matched exactly. An empty string means done with nothing to report, while no value
// means an unknown method. A new method needs a line here, and one in takesArgument if it takes
// text.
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
