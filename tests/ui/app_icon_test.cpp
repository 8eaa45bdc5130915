#include "app/app_icon.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "artifacts.h"

namespace vistrel {
namespace {

TEST(AppIcon, OffersTraySizesWithTheThreePanesVisible) {
    const QIcon icon = vistrelIcon();
    for (int size : {16, 22, 32, 64}) {
        const QImage image = icon.pixmap(size, size).toImage();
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

}  // namespace
}  // namespace vistrel
