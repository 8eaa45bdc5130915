// The vistrel binary run as its own process on the simulated desktop, with a home and a
// session bus of the test's own: what the tests of its control channels share.
#pragma once

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>
#include <utility>

namespace vistrel::testing {

// A session bus of the test's own at a fixed address, so that one started later takes
// its place; each stopped by its pid.
class PrivateBus {
public:
    explicit PrivateBus(QString path) : address_("unix:path=" + path), path_(std::move(path)) {}
    ~PrivateBus() { stop(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool start() {
        QProcess daemon;
        daemon.start("dbus-daemon",
                     {"--session", "--fork", "--nopidfile", "--print-pid=1", "--address=" + address_});
        if (!daemon.waitForFinished(10000)) return false;
        pid_ = QString::fromUtf8(daemon.readAllStandardOutput()).trimmed().toInt();
        return pid_ > 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int k = 0; k < 500 && ::kill(pid_, 0) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid_ = 0;
        QFile::remove(path_);
    }
    const QString& address() const { return address_; }

private:
    QString address_;
    QString path_;
    pid_t pid_ = 0;
};

// The environment of a Vistrel on the simulated desktop whose home, configuration and
// runtime folder are `home`; a sanitizer build's settings (its suppressions of Qt's own)
// reach it too.
inline QProcessEnvironment simulatedDesktop(const QString& home) {
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name)) env.insert(name, qEnvironmentVariable(name));
    }
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_RUNTIME_DIR", home);
    env.insert("VISTREL_PLATFORM", "sim");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

struct Outcome {
    int exitCode = -1;  // -1 when it did not end by itself within 20 s
    QString out;
    QString err;
};

// One `vistrel` with `arguments`, run to its end.
inline Outcome runVistrel(const QProcessEnvironment& env, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(VISTREL_BINARY, arguments);
    if (!process.waitForFinished(20000)) process.kill(), process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The state, panes and last error of a status text: the notices after them tell of the
// desktop the test runs on (one without a tray), not of the split.
inline QString splitStatus(const QString& status) {
    QStringList lines = status.split(u'\n');
    lines.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("notice: ")); });
    return lines.join(u'\n');
}

}  // namespace vistrel::testing
