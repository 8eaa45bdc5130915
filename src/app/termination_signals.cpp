/*
 * Carries termination signals out of the handler, where very little may be called, to the Qt event
 * loop, where quitting is allowed. The handler writes the signal's number into one end of a socket
 * pair; a notifier on the other end wakes readSignal, which reports the signal and asks for the
 * quit. The pair and the earlier handlers are process-wide state, filled by the constructor and
 * put back by the destructor.
 */
#include "app/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace vistrel {

namespace {

int signalPipe[2] = {-1, -1};
// SIGHUP: the terminal that started the process closed.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kSignals)];
bool installed[std::size(kSignals)];

void onSignal(int number) {
    // The signal may land between a failed call and its caller's look at errno, which write could
    // overwrite.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing else is async-signal-safe here; a full pipe already holds a pending quit.
    (void)!::write(signalPipe[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // With the pair already open, a second instance gets no notifier, so its destructor leaves the
    // first one's handlers alone.
    if (signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < std::size(kSignals); ++k) {
        ::sigaction(kSignals[k], nullptr, &previous[k]);
        // Started with nohup: a hang-up stays ignored.
        installed[k] = !(kSignals[k] == SIGHUP && previous[k].sa_handler == SIG_IGN);
        if (installed[k]) ::sigaction(kSignals[k], &action, nullptr);
    }

    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_) return;
    notifier_.reset();
    for (std::size_t k = 0; k < std::size(kSignals); ++k) {
        if (installed[k]) ::sigaction(kSignals[k], &previous[k], nullptr);
    }
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::readSignal() {
    unsigned char byte = 0;
    bool any = false;
    // Empties the non-blocking socket, so signals that piled up give one quit: bytes 2 and 15 emit
    // received(2) only.
    while (::read(signalPipe[1], &byte, 1) == 1) {
        if (!any) emit received(byte);
        any = true;
    }
    if (!any) return;
    if (quit_) {
        quit_();
    } else {
        QCoreApplication::quit();
    }
}

}  // namespace vistrel
