// A Wayland client for the tests: one frameless window of a solid colour, full screen
// on the monitor named by its connector.
//   gnome_fullscreen_client <connector> <#rrggbb>
// Prints "shown <x> <y> <width> <height>" (the window's geometry) once it is exposed.
#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <cstdio>

namespace {

class SolidWindow : public QRasterWindow {
public:
    explicit SolidWindow(QColor colour) : colour_(colour) { setFlag(Qt::FramelessWindowHint); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(QPoint(), size()), colour_);
        if (!reported_ && isExposed()) {
            reported_ = true;
            std::printf("shown %d %d %d %d\n", geometry().x(), geometry().y(), width(), height());
            std::fflush(stdout);
        }
    }

private:
    QColor colour_;
    bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <connector> <#rrggbb>\n", argv[0]);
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
    SolidWindow window{QColor(QString::fromUtf8(argv[2]))};
    window.setScreen(target);
    window.setGeometry(target->geometry());
    window.showFullScreen();
    return app.exec();
}
