#include <cstdio>

#include <gtest/gtest.h>
#include <QApplication>
#include <QtGlobal>

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform reports every window-manager request it cannot honour (raise,
// size hints, the tray); those lines say nothing about the code under test.
void quietOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QStringLiteral("This plugin does not support")) ||
        message.contains(QStringLiteral("systemTrayWindowChanged"))) {
        return;
    }
    if (defaultHandler) {
        defaultHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

}  // namespace

// Widget tests run on Qt's offscreen platform; the test registration sets it as well,
// this covers running the executable by hand and the listing of its tests.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultHandler = qInstallMessageHandler(quietOffscreenNotices);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
