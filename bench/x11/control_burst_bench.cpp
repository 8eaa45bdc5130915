// Bursts of control calls at a running split on a private Xorg under openbox: how long
// Status takes to answer once a burst of 2,000 calls has been sent, on D-Bus and on the
// local socket, beside the same Status with no burst before it (the plain alternative);
// and whether the split ends as the last call asked.
//
//   build/default/bench/bench_x11_control
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "xorg_fixture.h"

namespace {

using namespace std::chrono_literals;

// Only a prefix: main appends the X display number, so on display ":7" the name called is
// org.vistrel.Vistrel.Display7.
const QString kService = "org.vistrel.Vistrel.Display";
const QString kPath = "/org/vistrel/Vistrel";
const QString kInterface = "org.vistrel.Vistrel";

QDBusMessage method(const QString& service, const char* name, const QString& argument = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, kPath, kInterface, name);
    // A null string, the default, means a call without arguments; an empty but non-null string
    // would still be sent as one.
    if (!argument.isNull()) message << argument;
    return message;
}

double milliseconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

// Taken by value, so sorting leaves the caller's samples in order. An even count yields the upper
// of the two middle values: with 20 samples it is index 10, the eleventh smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Status over D-Bus, timed from the call.
double statusOverBus(QDBusConnection& bus, const QString& service, QString* text = nullptr) {
    QElapsedTimer timer;
    timer.start();
    const QDBusMessage reply = bus.call(method(service, "Status"), QDBus::Block, 30000);
    const double ms = milliseconds(timer);
    // A failed or timed-out call carries no arguments, so `text` receives the error message
    // instead. The pollers' text checks then fail and they ask again.
    if (text)
        *text =
            reply.arguments().isEmpty() ? reply.errorMessage() : reply.arguments().constFirst().toString();
    return ms;
}

// Opens a new connection for each call, so the time includes connecting. If connecting fails, the
// result is empty and `*ms` is left untouched, which is why callers set it beforehand.
QString statusOverSocket(const QString& path, double* ms) {
    QLocalSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToServer(path);
    if (!socket.waitForConnected(30000)) return {};
    socket.write("{\"method\":\"Status\"}\n");
    // Ends on a full line, or when a wait fails through a timeout or a closed socket. In the
    // second case the time is still stored, and an incomplete reply parses to an empty string.
    while (!socket.canReadLine() && socket.waitForReadyRead(30000)) {
    }
    *ms = milliseconds(timer);
    return QJsonDocument::fromJson(socket.readLine()).object().value("result").toString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    vistrel::testing::XorgServer& server = vistrel::testing::XorgServer::shared();
    vistrel::testing::DesktopSession session(server);
    if (!session.startWindowManager()) return std::fprintf(stderr, "openbox did not start\n"), 1;

    // A session bus of this run's own, stopped by its pid.
    const QString busPath = QString::fromStdString(session.home()) + "/bus";
    const QString address = "unix:path=" + busPath;
    QProcess daemon;
    // With --fork the started process exits once the bus runs in the background, so waiting for it
    // to finish does not wait for the bus itself. The pid to stop later is therefore the printed
    // one, not that of the QProcess.
    daemon.start("dbus-daemon",
                 {"--session", "--fork", "--nopidfile", "--print-pid=1", "--address=" + address});
    daemon.waitForFinished(10000);
    const pid_t busPid = QString::fromUtf8(daemon.readAllStandardOutput()).trimmed().toInt();
    // toInt gives 0 for missing or unreadable output, so this also covers a dbus-daemon that could
    // not be run.
    if (busPid <= 0) return std::fprintf(stderr, "dbus-daemon did not start\n"), 1;
    ::mkdir((session.home() + "/runtime").c_str(), 0700);

    const std::string display = server.displayName().substr(server.displayName().find(':') + 1);
    const QString service = kService + QString::fromStdString(display);
    const pid_t vistrel = session.spawn({session.vistrelPath(), "--start", "--layout", "0.5,0.5"},
                                        {{"DBUS_SESSION_BUS_ADDRESS", address.toStdString()}});
    // Failures from here on are recorded rather than returned, so that the split and the bus are
    // still stopped at the end.
    int status = 0;
    if (!session.waitForSplit(2, 30s)) {
        std::fprintf(stderr, "the split did not start\n");
        status = 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, "bench");
    const QString socketPath =
        QString::fromStdString(session.home()) + "/runtime/vistrel-Display" + QString::fromStdString(display);

    // The plain alternative: Status with nothing before it.
    std::vector<double> idleBus, idleSocket;
    for (int k = 0; k < 20 && status == 0; ++k) {
        idleBus.push_back(statusOverBus(bus, service));
        double ms = 0;
        statusOverSocket(socketPath, &ms);
        idleSocket.push_back(ms);
    }

    // 2,000 layout calls on D-Bus, sent without waiting; the last two the text size and
    // the pane count.
    QList<QDBusPendingCall> pending;
    // Even k sends the text size and odd k the layout, so the loop ends at k = 1997 with two
    // panes. The two calls after it bring the total to 2,000.
    for (int k = 0; k < 1998; ++k)
        pending << bus.asyncCall(k % 2 ? method(service, "SetLayout", "0.5,0.5")
                                       : method(service, "SetLooksLike", "0"));
    // Both values differ from those in the loop, so three panes at 1080 can only come from these
    // last calls.
    pending << bus.asyncCall(method(service, "SetLooksLike", "1080"))
            << bus.asyncCall(method(service, "SetLayout", "0.25,0.5,0.25"));
    QString text;
    // Sent on the same bus connection as the burst, and D-Bus keeps one sender's messages in
    // order, so Status arrives behind all 2,000 calls.
    const double afterBusBurst = statusOverBus(bus, service, &text);
    const bool busEnd = session.waitForSplit(3, 30s) && vistrel::testing::waitUntil(
                                                            [&] {
                                                                statusOverBus(bus, service, &text);
                                                                return text.contains("looks like 1920x1080");
                                                            },
                                                            30000ms);

    // 2,000 on the socket, on one connection, replies read at the end.
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    socket.waitForConnected(10000);
    QByteArray burst;
    // The last pair is k = 1998 with text size 0 and k = 1999 with layout 0.5,0.5, which undoes
    // the three panes at 1080 left by the D-Bus burst.
    for (int k = 0; k < 2000; ++k)
        burst += k % 2 ? "{\"method\":\"SetLayout\",\"argument\":\"0.5,0.5\"}\n"
                       : "{\"method\":\"SetLooksLike\",\"argument\":\"0\"}\n";
    socket.write(burst);
    socket.waitForBytesWritten(30000);
    double afterSocketBurst = 0;
    // Uses a connection of its own, so this is the wait another client sees while the burst may
    // still be in progress.
    statusOverSocket(socketPath, &afterSocketBurst);
    const bool socketEnd = vistrel::testing::waitUntil(
        [&] {
            double ms = 0;
            // Pane 2 takes half the width in both 0.5,0.5 and 0.25,0.5,0.25, so its size alone
            // cannot tell them apart. Requiring "last" on the very next line rules out a Pane 3
            // line between.
            return statusOverSocket(socketPath, &ms).contains("Pane 2: 2560 px, looks like 2560x1440\nlast");
        },
        30000ms);

    // 1,000 toggles on D-Bus: an even count leaves the split running.
    pending.clear();
    for (int k = 0; k < 1000; ++k) pending << bus.asyncCall(method(service, "Toggle"));
    const double afterToggles = statusOverBus(bus, service, &text);
    const bool togglesEnd = vistrel::testing::waitUntil(
        [&] {
            // Status is not asked until every toggle has its reply, since a state read between two
            // toggles could say running by chance.
            for (auto& call : pending)
                if (!call.isFinished()) return false;
            statusOverBus(bus, service, &text);
            return text.startsWith("state: running");
        },
        30000ms);

    std::printf("Status answer, ms (median of 20 with nothing before): D-Bus %.2f, socket %.2f\n",
                median(idleBus), median(idleSocket));
    std::printf(
        "Status answer right after 2,000 D-Bus layout calls: %.2f ms; split ended as the last asked: %s\n",
        afterBusBurst, busEnd ? "yes" : "NO");
    std::printf(
        "Status answer right after 2,000 socket layout calls: %.2f ms; split ended as the last asked: %s\n",
        afterSocketBurst, socketEnd ? "yes" : "NO");
    std::printf("Status answer right after 1,000 D-Bus toggles: %.2f ms; split running at the end: %s\n",
                afterToggles, togglesEnd ? "yes" : "NO");
    // The text comes from the latest D-Bus Status, normally the one that ended the wait after the
    // toggles.
    std::printf("The running Vistrel's status at the end:\n%s", qPrintable(text));
    if (!busEnd || !socketEnd || !togglesEnd) status = 1;

    QDBusConnection::disconnectFromBus("bench");
    // Vistrel is stopped before the bus it was started on.
    session.stop(vistrel);
    ::kill(busPid, SIGTERM);
    return status;
}
