#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

namespace vistrel::testing {

// Hands each line of this process's standard input to `command` on the event loop, for
// the helper programs that tests drive through a pipe; stops at the end of the input.
inline std::unique_ptr<QSocketNotifier> readInputLines(std::function<void(const QString&)> command) {
    auto input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(input.get(), &QSocketNotifier::activated,
                     [notifier = input.get(), pending = QByteArray(), command]() mutable {
                         char buffer[256];
                         const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                         if (n <= 0) {
                             notifier->setEnabled(false);
                             return;
                         }
                         pending.append(buffer, static_cast<int>(n));
                         for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
                             command(QString::fromUtf8(pending.left(end)).trimmed());
                         }
                     });
    return input;
}

}  // namespace vistrel::testing
