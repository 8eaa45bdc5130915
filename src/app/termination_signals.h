#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace vistrel {

// Turns SIGINT, SIGTERM and SIGHUP into the application's normal quit, so the split is stopped
// on the way out exactly as for "Quit Vistrel". The signal handler only writes a byte to
// a socket pair; the quit happens on the main thread when the event loop reads it.
// The one installer of these handlers in the process, one instance at a time.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the socket pair or the handlers could not be set up.
    bool isInstalled() const { return notifier_ != nullptr; }
    // What a signal does instead of QCoreApplication::quit() (the application's own
    // quit, which may finish work first); an empty one quits again.
    void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }

signals:
    // Emitted on the main thread, just before the quit is requested.
    void received(int signalNumber);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> quit_;
};

}  // namespace vistrel
