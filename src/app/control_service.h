#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "model/layout.h"

namespace vistrel {

class AppDelegate;

// What a running Vistrel offers to scripts, key bindings and a second `vistrel`: the
// command line's actions and the split's state. Exported as the D-Bus object
// kObjectPath with interface kInterface under the display's service name, and served
// the same way over the local socket where there is no session bus.
class ControlService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vistrel.Vistrel")
    // "running", "starting" or "stopped".
    Q_PROPERTY(QString State READ state)
    // One entry per pane while a split runs, as the desktop shows it (PaneController::paneStatus).
    Q_PROPERTY(QStringList Panes READ panes)
    // The last error, empty when there is none.
    Q_PROPERTY(QString LastError READ lastError)
    Q_PROPERTY(uint Pid READ pid)

public:
    static constexpr const char* kInterface = "org.vistrel.Vistrel";
    static constexpr const char* kObjectPath = "/org/vistrel/Vistrel";

    explicit ControlService(AppDelegate& delegate, QObject* parent = nullptr);

    QString state() const;
    QStringList panes() const;
    QString lastError() const;
    uint pid() const;

    // The lines `vistrel --status` prints: "state: ...", "pid: N" (when given), one line
    // per pane, "last error: ...", and one "notice: ..." line for each condition on show
    // that is no error (a crashed run's desktop put back, a hot key held elsewhere).
    static QString statusText(const QString& state, const QStringList& panes, const QString& lastError,
                              uint pid, const QStringList& notices = {});

public slots:
    void Start();
    void Stop();
    void Toggle();
    void Quit();
    void OpenSettings();
    // Each returns why the value was refused, or an empty text when it was taken. A
    // running split takes the new layout at once, as the settings window's Apply gives it.
    QString SetLayout(const QString& fractions);
    QString SetLooksLike(const QString& points);
    // As --any-window-manager: split even where the window manager would not take the
    // panes.
    void AllowAnyWindowManager();
    // The same text as `vistrel --status`.
    QString Status();

private:
    // Starting, stopping or toggling from outside counts as driving Vistrel without its
    // window.
    void used();
    QString changeLayout(const std::optional<std::string>& fractions,
                         const std::optional<std::string>& points);
    // Hands the latest layout taken to the controller, which saves it and, while a split
    // runs, re-applies it once the operation under way has ended.
    void commitLayout();

    AppDelegate& delegate_;
    // A burst of layout calls is taken in full, checked one by one, and handed on once:
    // the latest value wins, and the split is not re-made, nor the file written, for
    // every one of them.
    std::optional<Layout> pending_;
    bool commitQueued_ = false;
};

}  // namespace vistrel
