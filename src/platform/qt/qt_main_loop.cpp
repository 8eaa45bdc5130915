#include "platform/qt/qt_main_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace vistrel {

namespace {

// Whole milliseconds, rounded up so that a wait is never shorter than asked for.
int milliseconds(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms > 0)) return 0;  // negative, zero or NaN
    if (ms >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(ms);
}

}  // namespace

double QtMainLoop::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void QtMainLoop::runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds(seconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void QtMainLoop::after(double seconds, std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) throw std::logic_error("QtMainLoop::after needs a QCoreApplication");
    const int delay = milliseconds(seconds);
    if (QThread::currentThread() == application->thread()) {
        QTimer::singleShot(delay, Qt::PreciseTimer, application, std::move(work));
        return;
    }
    // A timer belongs to the thread that starts it; start this one on the main thread.
    QMetaObject::invokeMethod(
        application,
        [application, delay, work = std::move(work)]() mutable {
            QTimer::singleShot(delay, Qt::PreciseTimer, application, std::move(work));
        },
        Qt::QueuedConnection);
}

}  // namespace vistrel
