// A Qt application on the Wayland display it is given, guarded or not against Qt 6.4
// keeping removed outputs: prints "ready" once up, then, when its input ends, the screens
// it has, and exits.
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>

#include "platform/gnome/qt_wayland_outputs.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "guarded") == 0) vistrel::gnome::guardQtWaylandOutputs();
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication application(argc, argv);
    std::printf("ready %s\n", vistrel::gnome::qtWaylandOutputsGuarded() ? "guarded" : "plain");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) > 0) return;
        QString names;
        for (QScreen* s : QGuiApplication::screens()) names += QLatin1Char(' ') + s->name();
        std::printf("screens%s\n", names.toUtf8().constData());
        std::fflush(stdout);
        QGuiApplication::quit();
    });
    return application.exec();
}
