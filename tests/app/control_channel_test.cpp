// The control channels of a running Vistrel as another program meets them: bursts of
// calls, lines that never end, replies never read, a peer of another user, and a session
// bus that goes away and comes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "app/control_service.h"
#include "app/single_instance.h"
#include "child_process.h"
#include "vistrel_process.h"
#include "waits.h"

namespace vistrel {
namespace {

using namespace vistrel::testing;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// ---- A peer of another user, through sockets the test makes -------------------------

// An abstract-namespace socket, so that a process of another user can reach it without
// any folder of this one's.
sockaddr_un abstractAddress(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

int listenAbstract(const std::string& name) {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

int connectAbstract(const std::string& name) {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int k = 0; k < 200; ++k) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return -1;
}

// A child that becomes `uid` (when not this one) and runs `body`; its exit status is 0
// when the body returned true.
ChildProcess forkAs(uid_t uid, std::function<bool()> body) {
    return ChildProcess({.body =
                             [uid, body = std::move(body)] {
                                 if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0))
                                     return 2;
                                 return body() ? 0 : 1;
                             },
                         .grace = std::chrono::milliseconds(0)});
}

// Its exit status once it ends by itself, -1 when a signal ends it or it runs on.
int waitExit(ChildProcess& child) {
    waitUntil([&] { return !child.running(); }, 20s);
    const std::optional<int> status = child.stop();
    return status && *status < 128 ? *status : -1;
}

std::string readLineFrom(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 4096 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

struct PeerCase {
    const char* name;
    uid_t peer;
    bool trusted;
};

void PrintTo(const PeerCase& value, std::ostream* out) { *out << value.name; }

class PeerTest : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        if (GetParam().peer != ::geteuid() && ::geteuid() != 0)
            GTEST_SKIP() << "a peer of another user needs the test to run as root";
    }
    std::string name = "vistrel-peer-test-" + std::to_string(::getpid());
};

// The server answers only its own user's programs.
TEST_P(PeerTest, TheServerAnswersOnlyItsOwnUser) {
    const int listening = listenAbstract(name);
    ASSERT_GE(listening, 0);
    int replyPipe[2];
    ASSERT_EQ(::pipe(replyPipe), 0);
    ChildProcess child = forkAs(GetParam().peer, [&] {
        const int fd = connectAbstract(name);
        if (fd < 0) return false;
        // A refused peer may find the connection closed before it asks.
        const std::string request = "{\"method\":\"Status\"}\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const std::string reply = readLineFrom(fd) + "\n";
        return ::write(replyPipe[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    });
    ::close(replyPipe[1]);
    const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    ::close(listening);

    SingleInstance instance(QStringLiteral("PeerTest"));
    auto* socket = new QLocalSocket();
    ASSERT_TRUE(socket->setSocketDescriptor(accepted));
    instance.serveConnection(socket);
    EXPECT_EQ(waitExit(child), 0);
    const std::string reply = readLineFrom(replyPipe[0]);
    ::close(replyPipe[0]);
    const bool refused = reply.find("answers only its own user's programs") != std::string::npos;
    EXPECT_EQ(refused, !GetParam().trusted) << reply;
    if (!GetParam().trusted) {
        EXPECT_NE(reply.find("uid 65534"), std::string::npos) << reply;
    }
}

// A client talks only to a server of its own user.
TEST_P(PeerTest, TheClientTrustsOnlyAServerOfItsOwnUser) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ChildProcess child = forkAs(GetParam().peer, [&] {
        const int listening = listenAbstract(name);
        if (listening < 0) return false;
        ::close(ready[0]);
        (void)!::write(ready[1], "r", 1);
        const int fd = ::accept(listening, nullptr, nullptr);
        if (fd < 0) return false;
        readLineFrom(fd);
        const std::string reply = "{\"result\":\"state: running\\npid: 1\\nlast error: none\\n\"}\n";
        (void)!::write(fd, reply.data(), reply.size());
        readLineFrom(fd);  // until the client goes
        return true;
    });
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    auto socket = std::make_unique<QLocalSocket>();
    socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket->connectToServer(QString::fromStdString(name));
    ASSERT_TRUE(socket->waitForConnected(5000));
    auto remote = RemoteInstance::overSocket(std::move(socket));
    EXPECT_EQ(remote.has_value(), GetParam().trusted) << (remote ? "" : remote.error().text);
    if (remote) {
        const Result<QString> status = (*remote)->call(QStringLiteral("Status"), {});
        EXPECT_EQ(status ? status->toStdString() : status.error().text,
                  "state: running\npid: 1\nlast error: none\n");
        remote->reset();
    } else {
        EXPECT_EQ(remote.error().text,
                  "the control socket is not this user's Vistrel: it runs as another user (uid 65534, not " +
                      std::to_string(::geteuid()) + ")");
        child.signal(SIGTERM);
    }
    waitExit(child);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerTest,
                         ::testing::Values(PeerCase{"SameUser", ::geteuid(), true},
                                           PeerCase{"AnotherUser", kNobody, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A running Vistrel, over both channels --------------------------------------------

class RunningVistrel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        env = simulatedDesktop(home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        ASSERT_TRUE(bus.start());
        first.setProcessEnvironment(env);
        first.start(VISTREL_BINARY, {"--settings"});
        ASSERT_TRUE(first.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return run({"--status"}).out.contains(pidLine()); }, 20s))
            << "the first Vistrel never answered";
    }
    void TearDown() override {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
    }

    QString pidLine() const { return "pid: " + QString::number(first.processId()) + "\n"; }
    QString socketPath() const { return home.path() + "/vistrel-Simulated"; }

    Outcome run(const QStringList& arguments) { return runVistrel(env, arguments); }

    // A client of the running Vistrel's socket.
    std::unique_ptr<QLocalSocket> connectSocket() {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socketPath());
        if (!socket->waitForConnected(5000)) return nullptr;
        return socket;
    }

    // The same without Qt, to see exactly what the server sends and when it closes.
    int connectRaw() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath().toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    QString statusOverSocket() {
        auto socket = connectSocket();
        if (!socket) return {};
        socket->write("{\"method\":\"Status\"}\n");
        if (!waitUntil([&] { return socket->canReadLine(); }, 10s)) return {};
        return QJsonDocument::fromJson(socket->readLine()).object().value("result").toString();
    }

    // The running Vistrel's Status once it shows `panes` (or after 20 s).
    QString statusOnce(const QString& panes) {
        QString status;
        waitUntil(
            [&] {
                status = statusOverSocket();
                return status.contains(panes);
            },
            20s);
        return status;
    }

    QTemporaryDir home;
    PrivateBus bus{home.path() + "/bus"};
    QProcessEnvironment env;
    QProcess first;
};

const QString kTwoPanes = "Pane 1: 2560 px, looks like 2560x1440\nPane 2: 2560 px, looks like 2560x1440\n";
const QString kThreePanesAt1080 =
    "Pane 1: 1280 px, looks like 960x1080 HiDPI\nPane 2: 2560 px, looks like 1920x1080 HiDPI\n"
    "Pane 3: 1280 px, looks like 960x1080 HiDPI\n";

// A burst of layout calls, each refused or taken, on either channel: the running split
// ends with the last value, and Status still answers.
TEST_F(RunningVistrel, ABurstOnEitherChannelEndsWithTheLastValue) {
    ASSERT_EQ(run({"--start"}).exitCode, 0);
    ASSERT_TRUE(statusOnce("state: running").startsWith("state: running"));

    // Over D-Bus: 2,000 calls sent without waiting, the last two the text size and the
    // pane count.
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "burst-client");
    ASSERT_TRUE(client.isConnected());
    const auto call = [&](const char* method, const QString& argument) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(SingleInstance::serviceName("Simulated"),
                                           ControlService::kObjectPath, ControlService::kInterface, method);
        message << argument;
        return client.asyncCall(message);
    };
    QList<QDBusPendingCall> pending;
    for (int k = 0; k < 1999; ++k)
        pending << call(k % 2 ? "SetLayout" : "SetLooksLike", k % 2 ? "0.5,0.5" : (k % 4 ? "-1" : "9999"));
    pending << call("SetLooksLike", "1080") << call("SetLayout", "0.25,0.5,0.25");
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(pending.begin(), pending.end(), [](auto& p) { return p.isFinished(); }); },
        20s));
    EXPECT_FALSE(pending.front().isError()) << pending.front().error().message().toStdString();
    EXPECT_EQ(splitStatus(statusOnce(kThreePanesAt1080)),
              "state: running\n" + pidLine() + kThreePanesAt1080 + "last error: none\n");
    QDBusConnection::disconnectFromBus("burst-client");

    // Over the socket, the same on one connection, read only at the end.
    auto socket = connectSocket();
    ASSERT_TRUE(socket);
    QByteArray burst;
    for (int k = 0; k < 2000; ++k)
        burst += k % 2 ? "{\"method\":\"SetLayout\",\"argument\":\"0.5,0.5\"}\n"
                       : "{\"method\":\"SetLooksLike\",\"argument\":\"0\"}\n";
    socket->write(burst);
    int replies = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (socket->canReadLine()) socket->readLine(), ++replies;
            return replies == 2000;
        },
        20s));
    EXPECT_EQ(splitStatus(statusOnce(kTwoPanes)),
              "state: running\n" + pidLine() + kTwoPanes + "last error: none\n");
}

// A request line that never ends is refused once it passes 64 KiB, and its client
// dropped; a value of megabytes is refused with a short quote of it.
TEST_F(RunningVistrel, LongLinesAndValuesAreBounded) {
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    const std::string endless(1024 * 1024, 'x');
    std::size_t sent = 0;
    while (sent < endless.size()) {
        const ssize_t n = ::send(fd, endless.data() + sent, endless.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_LT(sent, endless.size()) << "the server kept reading a line without end";
    const std::string refusal = readLineFrom(fd);
    EXPECT_EQ(refusal, "{\"error\":\"a request is longer than 64 KiB; closing\"}");
    char byte = 0;
    // The end of the connection, or its reset: the server dropped what it had not read.
    EXPECT_LE(::read(fd, &byte, 1), 0) << "the client was not dropped";
    ::close(fd);

    // Just under the bound: a 60 KiB value is answered, quoting 80 characters of it.
    auto second = connectSocket();
    ASSERT_TRUE(second);
    second->write("{\"method\":\"SetLayout\",\"argument\":\"" + QByteArray(60 * 1024, 'y') + ",0.5\"}\n");
    ASSERT_TRUE(waitUntil([&] { return second->canReadLine(); }, 20s));
    const QString reply = QJsonDocument::fromJson(second->readLine()).object().value("result").toString();
    EXPECT_EQ(reply.toStdString(), ("ignored \"--layout " + QString(80, 'y') + "\u2026\": \"" +
                                    QString(80, 'y') + "\u2026\" is not a number; the stored layout is kept")
                                       .toStdString());
    EXPECT_TRUE(statusOverSocket().contains(pidLine()));
}

// A client that sends and never reads its replies is dropped once they pass 1 MiB; the
// others are served as before.
TEST_F(RunningVistrel, AClientThatNeverReadsIsDropped) {
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    // Our own receive buffer small, so that the replies wait on the server's side.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "{\"method\":\"Status\"}\n";
    std::string many;
    for (int k = 0; k < 1000; ++k) many += request;
    // 60,000 requests, about 4 MB of replies, none read.
    bool closed = false;
    for (int k = 0; k < 60 && !closed; ++k) {
        std::size_t sent = 0;
        while (sent < many.size()) {
            const ssize_t n = ::send(fd, many.data() + sent, many.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                closed = true;
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    // The server closed the connection: reading drains what it sent, then ends.
    std::size_t received = 0;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received += static_cast<std::size_t>(n);
    ::close(fd);
    EXPECT_LT(received, 3u * 1024 * 1024) << "the replies were all kept for the client";
    EXPECT_TRUE(statusOverSocket().contains(pidLine()));
}

// Clients past the limit are told so and closed; those within it, and later ones once
// others went, are served.
TEST_F(RunningVistrel, ClientsPastTheLimitAreToldAndClosed) {
    std::vector<int> clients;
    for (int k = 0; k < SingleInstance::kMaxClients; ++k) {
        clients.push_back(connectRaw());
        ASSERT_GE(clients.back(), 0);
    }
    // Each is served: it answers, so the count is the server's.
    const std::string request = "{\"method\":\"Status\"}\n";
    for (const int fd : clients) {
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        EXPECT_NE(readLineFrom(fd).find("\"result\""), std::string::npos);
    }
    const int extra = connectRaw();
    ASSERT_GE(extra, 0);
    EXPECT_EQ(readLineFrom(extra), "{\"error\":\"this Vistrel serves 128 clients at once already\"}");
    ::close(extra);
    for (const int fd : clients) ::close(fd);
    EXPECT_TRUE(waitUntil([&] { return statusOverSocket().contains(pidLine()); }, 20s));
}

// When the session bus goes, the socket answers, --status and --toggle reach the running
// Vistrel, and it takes its name again on the bus that comes back.
TEST_F(RunningVistrel, BusLossLeavesTheSocketAndTheNameIsTakenAgain) {
    bus.stop();
    const Outcome status = run({"--status"});
    EXPECT_EQ(status.exitCode, 3) << status.err.toStdString();
    EXPECT_TRUE(status.out.contains(pidLine())) << status.out.toStdString();

    EXPECT_EQ(run({"--toggle"}).exitCode, 0);
    const QString running = statusOnce("state: running");
    EXPECT_TRUE(running.startsWith("state: running\n" + pidLine())) << running.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    ASSERT_TRUE(bus.start());
    QDBusConnection client = QDBusConnection::connectToBus(bus.address(), "after-loss");
    ASSERT_TRUE(client.isConnected());
    QString answer;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QDBusMessage reply = client.call(QDBusMessage::createMethodCall(
                SingleInstance::serviceName("Simulated"), ControlService::kObjectPath,
                ControlService::kInterface, "Status"));
            answer = reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString();
            return answer.contains(pidLine());
        },
        20s));
    EXPECT_TRUE(answer.startsWith("state: running\n" + pidLine())) << answer.toStdString();
    QDBusConnection::disconnectFromBus("after-loss");

    // A second launch hands over through the bus again, and the first one quits.
    EXPECT_EQ(run({"--quit"}).exitCode, 0);
    EXPECT_TRUE(first.waitForFinished(20000));
}

}  // namespace
}  // namespace vistrel
