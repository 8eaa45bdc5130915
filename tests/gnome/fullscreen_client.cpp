// A Wayland client for the tests and the demo: one window of a solid colour, full screen
// (frameless), maximised or an ordinary 640 x 480 window on the monitor named by its
// connector, with a label if given.
//   gnome_fullscreen_client <connector> <#rrggbb> [label] [maximized|windowed]
// Prints "shown <x> <y> <width> <height>" (the window's geometry) once it is exposed.
// Lines on its input change it: "#rrggbb" paints that colour; "animate" paints a new
// colour at every frame the compositor asks for, "still" stops and prints
// "frames <n>", the frames painted since "animate"; "pointer" prints, from then on,
// "entered <ns>" when the pointer comes onto the window, the CLOCK_MONOTONIC time in
// nanoseconds, and "left" when it goes.

#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "input_lines.h"
#include "platform/gnome/qt_wayland_outputs.h"

namespace {

class SolidWindow : public QRasterWindow {
public:
    SolidWindow(QColor colour, QString label, bool frameless) : colour_(colour), label_(std::move(label)) {
        setFlag(Qt::FramelessWindowHint, frameless);
    }

    void command(const QString& line) {
        if (line == QLatin1String("animate")) {
            animating_ = true;
            frames_ = 0;
        } else if (line == QLatin1String("pointer")) {
            reportsPointer_ = true;
        } else if (line == QLatin1String("still")) {
            animating_ = false;
            std::printf("frames %llu\n", static_cast<unsigned long long>(frames_));
            std::fflush(stdout);
        } else if (QColor c(line); c.isValid()) {
            colour_ = c;
        }
        update();
    }

protected:
    bool event(QEvent* event) override {
        if (reportsPointer_ && event->type() == QEvent::Enter) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("entered %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
        } else if (reportsPointer_ && event->type() == QEvent::Leave) {
            std::printf("left\n");
            std::fflush(stdout);
        }
        return QRasterWindow::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        if (animating_) {
            colour_ = QColor::fromHsv(static_cast<int>(frames_++ * 7 % 360), 200, 220);
            update();
        }
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), colour_);
        if (!label_.isEmpty()) {
            QFont font = painter.font();
            font.setPixelSize(std::max(12, height() / 12));
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(QRect(QPoint(), size()), Qt::AlignCenter,
                             label_ + QStringLiteral("\n%1 x %2").arg(width()).arg(height()));
        }
        if (!reported_ && isExposed()) {
            reported_ = true;
            std::printf("shown %d %d %d %d\n", geometry().x(), geometry().y(), width(), height());
            std::fflush(stdout);
        }
    }

private:
    QColor colour_;
    QString label_;
    bool reported_ = false;
    bool animating_ = false;
    bool reportsPointer_ = false;
    quint64 frames_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Monitors come and go while a split changes: Qt 6.4 must survive one that goes at once.
    vistrel::gnome::guardQtWaylandOutputs();
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <connector> <#rrggbb> [label] [maximized|windowed]\n", argv[0]);
        return 2;
    }
    const QString connector = QString::fromUtf8(argv[1]);
    QScreen* target = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        std::fprintf(stderr, "screen %s at %d,%d %dx%d\n", qPrintable(s->name()), s->geometry().x(),
                     s->geometry().y(), s->geometry().width(), s->geometry().height());
        if (s->name() == connector) {
            target = s;
        }
    }
    if (!target) {
        std::fprintf(stderr, "no screen %s\n", argv[1]);
        return 1;
    }
    const QString mode = argc > 4 ? QString::fromUtf8(argv[4]) : QString();
    const bool maximized = mode == QLatin1String("maximized");
    const bool windowed = mode == QLatin1String("windowed");
    SolidWindow window{QColor(QString::fromUtf8(argv[2])), argc > 3 ? QString::fromUtf8(argv[3]) : QString(),
                       !maximized && !windowed};
    // The label names the window too, for whoever lists the windows.
    if (argc > 3) window.setTitle(QString::fromUtf8(argv[3]));
    window.setScreen(target);
    if (maximized || windowed) {
        window.setGeometry(QRect(target->geometry().topLeft() + QPoint(50, 50), QSize(640, 480)));
        if (maximized)
            window.showMaximized();
        else
            window.show();
    } else {
        window.setGeometry(target->geometry());
        window.showFullScreen();
    }
    const auto input = vistrel::testing::readInputLines([&](const QString& line) { window.command(line); });
    return app.exec();
}
