/*
 * Checks that the drawn application icon stays recognisable at tray sizes, gives way to a themed
 * icon and agrees with its SVG form. The tests sample pixels instead of comparing stored pictures:
 * single points where one colour settles the question, the whole image where two renderers are
 * compared. The theme test changes process-wide QIcon settings, and the SVG test needs the
 * external program rsvg-convert.
 */
#include "app/app_icon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "artifacts.h"

namespace vistrel {
namespace {

TEST(AppIcon, OffersTraySizesWithTheThreePanesVisible) {
    const QIcon icon = drawnVistrelIcon();
    for (int size : {16, 22, 32, 64}) {
        const QImage image = icon.pixmap(size, size).toImage();
        // QIcon may hand out a pixmap smaller than the one asked for, so the size is settled
        // before pixels are read at positions derived from it.
        ASSERT_EQ(image.size(), QSize(size, size));
        // The middle of the icon is the middle pane, not the frame or the background.
        EXPECT_GT(image.pixelColor(size / 2, size / 2).blue(), 150) << size;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << size;
    }
    // The tray sizes side by side, on a light and on a dark panel.
    QImage sheet(2 * (16 + 22 + 32 + 64 + 50), 80, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    painter.fillRect(QRect(0, 0, sheet.width() / 2, 80), QColor(0xf2, 0xf2, 0xf2));
    painter.fillRect(QRect(sheet.width() / 2, 0, sheet.width() / 2, 80), QColor(0x2b, 0x2b, 0x2b));
    // Each half is 184 wide: a margin of 8, icons of 134 in all and three gaps of 12 end at 178,
    // so the four fit before the second half starts at 192.
    int x = 8;
    for (int panel = 0; panel < 2; ++panel) {
        for (int size : {16, 22, 32, 64}) {
            painter.drawPixmap(x, (80 - size) / 2, icon.pixmap(size, size));
            x += size + 12;
        }
        x = sheet.width() / 2 + 8;
    }
    painter.end();
    EXPECT_TRUE(sheet.save(test::artifactPath(QStringLiteral("tray_icon.png")), "PNG"));
}

// The themed icon where the theme has one, the drawn one elsewhere.
TEST(AppIcon, TakesTheThemesIconWhereThereIsOne) {
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    const QString theme = themes.filePath(QStringLiteral("hicolor"));
    QDir().mkpath(theme + QStringLiteral("/32x32/apps"));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(
        "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n"
        "[32x32/apps]\nSize=32\nContext=Applications\nType=Threshold\n");
    index.close();
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);

    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    // Sampled while the theme has its directory and index but no icon file, so the lookup misses
    // and the drawn icon appears. The red file must be saved only after this.
    const QColor without = vistrelIcon().pixmap(32, 32).toImage().pixelColor(16, 16);
    ASSERT_TRUE(
        red.save(theme + QStringLiteral("/32x32/apps/") + QLatin1String(kIconName) + QStringLiteral(".png")));
    // A new search path drops what the theme lookup has cached.
    QIcon::setThemeSearchPaths({themes.path()});
    const QColor with = vistrelIcon().pixmap(32, 32).toImage().pixelColor(16, 16);
    // Search paths and theme name belong to the whole process, so they are restored before the
    // comparisons, which use colours already sampled.
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);

    EXPECT_EQ(without, drawVistrelIcon(32).pixelColor(16, 16));
    EXPECT_EQ(with, QColor(Qt::red));
}

// The installed scalable icon, as an SVG renderer draws it, is the drawn icon.
TEST(AppIcon, ScalableIconMatchesTheDrawnOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile svg(dir.filePath(QStringLiteral("icon.svg")));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(vistrelIconSvg());
    svg.close();
    for (int size : {48, 256}) {
        SCOPED_TRACE(size);
        const QString png = dir.filePath(QStringLiteral("icon-%1.png").arg(size));
        QProcess render;
        render.start(QStringLiteral("rsvg-convert"),
                     {QStringLiteral("-w"), QString::number(size), QStringLiteral("-h"),
                      QString::number(size), QStringLiteral("-o"), png, svg.fileName()});
        ASSERT_TRUE(render.waitForFinished(10000)) << "rsvg-convert (librsvg2-bin) did not run";
        ASSERT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
        const QImage rendered = QImage(png).convertToFormat(QImage::Format_ARGB32);
        const QImage drawn = drawVistrelIcon(size).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(rendered.size(), drawn.size());
        // Antialiased edges differ a little between the two renderers; shapes, places and
        // colours must not.
        int differing = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor a = rendered.pixelColor(x, y), b = drawn.pixelColor(x, y);
                const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                        std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
                // The largest channel difference counts: a pixel off by 41 in alpha alone differs,
                // one off by 40 in all four channels does not.
                if (d > 40) ++differing;
            }
        }
        // Integer division sets the limit: at size 48 it is 2304 / 100 = 23, so at most 22 pixels
        // may differ; at 256 it is 655.
        EXPECT_LT(differing, size * size / 100);
    }
}

}  // namespace
}  // namespace vistrel
