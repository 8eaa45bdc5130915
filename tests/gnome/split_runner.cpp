// Runs a split of a GNOME session the way the application does, for the tests and the
// demo, until "stop" on its input or SIGTERM (which stop it and put the layout back):
//   gnome_split_runner <physical connector> <width>x<height>...
// prints "split <pane connector>... physical <x> <y> <w> <h> shown <x> <y> <w> <h>..."
// once the panes are up, "sent <n>" (pointer moves sent back) for each "sent" line read,
// "pictures <n>... paints <n>" (pictures taken per pane, composite paints) for each
// "pictures" line, "stopped" or "failed: ..."
// at the end. A start after a crash does what
//   gnome_split_runner --restore
// does: puts the layout from before the split back and prints "restored",
// "nothing saved" or "not restored: ...". The session's bus, Wayland display, runtime
// and state directories come from the environment.
#include <signal.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdio>

#include "core/async.h"
#include "input_lines.h"
#include "platform/gnome/gnome_split.h"
#include "platform/gnome/layout_recovery.h"

using namespace vistrel::gnome;

namespace {

int signalPipe[2];

void onTerm(int) {
    const char c = 't';
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QCoro::Task<int> run(QStringList args) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (args.value(0) == QLatin1String("--restore")) {
        DisplayConfig displays(bus);
        const RestoreOutcome outcome = co_await restoreSavedLayout(displays, LayoutRecovery());
        say(!outcome.hadLayout ? QStringLiteral("nothing saved")
            : outcome.restored ? QStringLiteral("restored")
                               : QStringLiteral("not restored: ") + outcome.message);
        co_return 0;
    }
    SplitRequest request;
    request.physicalConnector = args.value(0);
    for (const QString& size : args.mid(1)) {
        const QStringList wh = size.split(QLatin1Char('x'));
        request.panes.append(QSize(wh.value(0).toInt(), wh.value(1).toInt()));
    }
    auto started = co_await GnomeSplit::start(bus, request);
    if (auto* error = std::get_if<MutterError>(&started)) {
        say(QStringLiteral("failed: ") + error->description);
        co_return 1;
    }
    auto split = std::move(std::get<std::unique_ptr<GnomeSplit>>(started));
    QString line = QStringLiteral("split ") + split->paneConnectors().join(QLatin1Char(' ')) +
                   QStringLiteral(" physical ") + rectText(split->physicalLayout()) +
                   QStringLiteral(" shown");
    for (const QRect& r : split->composite().paneRects()) line += QLatin1Char(' ') + rectText(r);
    say(line);

    QObject::connect(split.get(), &GnomeSplit::ended,
                     [](const QString& why) { say(QStringLiteral("ended: ") + why); });
    QSocketNotifier terminated(signalPipe[0], QSocketNotifier::Read);
    bool stopping = false;
    QObject::connect(&terminated, &QSocketNotifier::activated, [&] { stopping = true; });
    const auto input = vistrel::testing::readInputLines([&](const QString& command) {
        if (command == QLatin1String("stop")) stopping = true;
        if (command == QLatin1String("sent")) say(QStringLiteral("sent %1").arg(split->sendBack().sent()));
        if (command == QLatin1String("pictures")) {
            QString counts = QStringLiteral("pictures");
            for (int i = 0; i < split->pictures().paneCount(); ++i)
                counts += QStringLiteral(" %1").arg(split->pictures().pictures(i));
            say(counts + QStringLiteral(" paints %1").arg(split->composite().paints()));
        }
    });
    while (!stopping) {
        co_await vistrel::signalOrTimeout(&terminated, &QSocketNotifier::activated,
                                          std::chrono::milliseconds(100));
    }
    const MutterStatus stopped = co_await split->stop();
    say(stopped ? QStringLiteral("failed: ") + stopped->description : QStringLiteral("stopped"));
    co_return stopped ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (::pipe(signalPipe) != 0) return 1;
    ::signal(SIGTERM, onTerm);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s <physical connector> <width>x<height>... | --restore\n", argv[0]);
        return 2;
    }
    return QCoro::waitFor(run(args));
}
