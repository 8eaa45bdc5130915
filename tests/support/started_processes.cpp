/*
 * Keeps the pids of started children in a fixed table of atomic slots, where 0 means free, and
 * sends SIGTERM to those still listed when the test process exits or gets a fatal signal.
 * Registering a pid installs the exit and signal handlers once; the owner takes the pid out when
 * it stops the child itself.
 */
#include "started_processes.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vistrel::testing {
namespace {

// Written only with atomics, so that a signal handler can read them.
constexpr int kMaxProcesses = 32;
std::array<std::atomic<pid_t>, kMaxProcesses> gProcesses{};

void stopAll() {
    for (auto& slot : gProcesses) {
        // Emptying the slot in the same step as reading it means a pid is signalled once, even if
        // a fatal signal arrives during the exit handler.
        const pid_t pid = slot.exchange(0);
        if (pid > 0) ::kill(pid, SIGTERM);
    }
}

void onFatalSignal(int signal) {
    stopAll();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(stopAll);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            struct sigaction action {};
            action.sa_handler = onFatalSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(s, &action, nullptr);
        }
    });
}

}  // namespace

void stopWithTheTest(pid_t pid) {
    installOnce();
    for (auto& slot : gProcesses) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) return;
    }
}

void stoppedByItsOwner(pid_t pid) {
    for (auto& slot : gProcesses) {
        pid_t expected = pid;
        slot.compare_exchange_strong(expected, 0);
    }
}

}  // namespace vistrel::testing
