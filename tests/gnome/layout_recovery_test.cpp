#include "platform/gnome/layout_recovery.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"

namespace vistrel::testing {
namespace {

using namespace gnome;

// What a start finds in the recovery file, and what it does with the monitors.
TEST(LayoutRecoveryTest, PutsBackOnlyALayoutThatFitsAndAlwaysSaysWhy) {
    GnomeSession session;
    QDBusConnection bus = connectTo(session);
    DisplayConfig displays(bus);
    const DisplayState start = stateOf(displays);
    MonitorsLayout scaled = start.layout();
    scaled.logicalMonitors[0].scale = 2;
    MonitorsLayout unplugged = start.layout();
    unplugged.logicalMonitors[0].monitors[0].connector = QStringLiteral("DP-9");

    QTemporaryDir dir;
    const LayoutRecovery recovery(dir.filePath(QStringLiteral("vistrel/gnome-layout.json")));
    struct Case {
        const char* name;
        std::optional<MonitorsLayout> saved;  // nothing: the file holds `text`
        const char* text;
        bool restored;
        const char* says;   // in the message; empty: no message
        double scaleAfter;  // the monitor's scale afterwards
    };
    const Case cases[] = {
        {"no file", std::nullopt, nullptr, false, "", 1},
        {"the user's scale comes back", scaled, nullptr, true, "", 2},
        {"already in place", scaled, nullptr, true, "", 2},
        {"a monitor unplugged since", unplugged, nullptr, false, "no longer fits the monitors", 2},
        {"not a layout", std::nullopt, "{\"logicalMonitors\": 3}", false, "holds no layout", 2},
    };
    for (const auto& c : cases) {
        recovery.clear();
        if (c.saved) {
            ASSERT_TRUE(recovery.save(*c.saved)) << c.name;
        } else if (c.text) {
            QFile file(recovery.path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.name;
            file.write(c.text);
        }
        const RestoreOutcome outcome = QCoro::waitFor(restoreSavedLayout(displays, recovery));
        EXPECT_EQ(outcome.hadLayout, c.saved.has_value() || c.text) << c.name;
        EXPECT_EQ(outcome.restored, c.restored) << c.name;
        EXPECT_EQ(outcome.message.isEmpty(), std::string(c.says).empty()) << c.name;
        EXPECT_TRUE(outcome.message.contains(QString::fromLatin1(c.says)))
            << c.name << ": " << outcome.message.toStdString();
        // A file that was read, whatever became of it, is not read again at the next start.
        EXPECT_FALSE(recovery.exists()) << c.name;
        EXPECT_EQ(stateOf(displays).logicalMonitors.at(0).scale, c.scaleAfter) << c.name;
    }
}

}  // namespace
}  // namespace vistrel::testing
