// Writes Vistrel's icon into an icon-theme tree at build time:
//   vistrel_icon_writer DIR  ->  DIR/hicolor/scalable/apps/<name>.svg
//                                DIR/hicolor/<N>x<N>/apps/<name>.png
// The files are drawn by the same code as the tray's icon.
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>

#include "app/app_icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vistrel_icon_writer DIR\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor/");
    const QString name = QString::fromLatin1(vistrel::kIconName);
    auto fail = [](const QString& path) {
        std::fprintf(stderr, "vistrel_icon_writer: cannot write %s\n", qPrintable(path));
        return 1;
    };

    const QString scalable = root + QStringLiteral("scalable/apps/");
    QFile svg(scalable + name + QStringLiteral(".svg"));
    if (!QDir().mkpath(scalable) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(vistrel::vistrelIconSvg()) < 0 || !svg.flush()) {
        return fail(svg.fileName());
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = root + QStringLiteral("%1x%1/apps/").arg(size);
        const QString path = dir + name + QStringLiteral(".png");
        if (!QDir().mkpath(dir) || !vistrel::drawVistrelIcon(size).save(path, "PNG")) return fail(path);
    }
    return 0;
}
