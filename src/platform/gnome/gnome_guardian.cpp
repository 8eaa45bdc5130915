/*
 * Supplies the option and the function of a guardian that waits for the application to die and
 * then puts the saved monitor layout back. startGuardian passes the recovery file's path as the
 * one argument, and run gets it together with the process id to wait for. The exit code is 0 when
 * nothing had to be restored, 1 when restoring failed and 2 for wrong arguments.
 */
#include "platform/gnome/gnome_guardian.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>

#include "core/log.h"
#include "platform/gnome/display_config.h"

namespace vistrel::gnome {

namespace {

constexpr std::string_view kOption = "--gnome-guardian";

void say(LogLevel level, const QString& line) { log(level, "guardian: " + line.toStdString()); }

int run(const std::vector<std::string>& arguments, pid_t application) {
    if (arguments.size() != 1) {
        say(LogLevel::Error, QStringLiteral("expects a recovery file and a process id"));
        return 2;
    }
    if (waitForApplication(application) != GuardianWake::ApplicationDied) return 0;
    // QCoreApplication keeps references to argc and argv, so these locals have to outlive it.
    int argc = 1;
    char name[] = "vistrel-guardian";
    char* argv[] = {name, nullptr};
    const QCoreApplication qt(argc, argv);  // for the bus and its replies
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say(LogLevel::Error, QStringLiteral("the session bus is gone, and the monitors' layout with it"));
        return 1;
    }
    DisplayConfig config(bus);
    const LayoutRecovery recovery(QString::fromStdString(arguments[0]));
    // Runs the event loop until the coroutine ends, which needs the application object above.
    const RestoreOutcome outcome = QCoro::waitFor(restoreSavedLayout(config, recovery));
    if (!outcome.message.isEmpty())
        say(outcome.restored || !outcome.hadLayout ? LogLevel::Info : LogLevel::Error, outcome.message);
    return outcome.restored || !outcome.hadLayout ? 0 : 1;
}

}  // namespace

GuardianMode guardianMode() { return {kOption, &run}; }

Result<std::unique_ptr<Guardian>> startGuardian(const LayoutRecovery& recovery) {
    return Guardian::start(kOption, {recovery.path().toStdString()});
}

}  // namespace vistrel::gnome
