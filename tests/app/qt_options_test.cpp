// Qt's own options and environment, as a user or a fuzzer gives them: what Qt would abort
// on is refused with one clear line and exit status 1, never a signal. Run against a
// private Xorg, so that a display that opens but lacks the screen asked for is met too.
#include "app/qt_options.h"

#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "xorg_fixture.h"

namespace vistrel {
namespace {

// The table drives splitQtOptions to one of two outcomes: either Qt's options and their values are
// taken out and the remainder comes back in rest, or a refusal text is set. Rows that expect a
// refusal leave rest empty because the loop does not compare it for them.
TEST(QtOptions, OptionsThatSwallowTheNextOneAreRefused) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> rest;
        std::string refusal;  // a part of it
    };
    const Case cases[] = {
        {{"vistrel", "-platform", "xcb", "--start"}, {"vistrel", "--start"}, ""},
        {{"vistrel", "--display", ":3", "--status"}, {"vistrel", "--status"}, ""},
        {{"vistrel", "-display", "--looks-like", "1080"}, {}, "the next one is the option \"--looks-like\""},
        {{"vistrel", "-platform"}, {}, "\"-platform\" is an option of Qt's that needs a value after it"},
        {{"vistrel", "-style", "-reverse"}, {}, "the next one is the option \"-reverse\""},
        // Qt takes its options after "--" too.
        {{"vistrel", "--", "--display", "--quit"}, {}, "the next one is the option \"--quit\""},
        {{"vistrel", "--", "-display", ":5"}, {"vistrel", "--"}, ""},
        // Vistrel's own options are left alone.
        {{"vistrel", "--layout", "0.5,0.5", "-x"}, {"vistrel", "--layout", "0.5,0.5", "-x"}, ""},
    };
    for (const Case& c : cases) {
        const QtOptions options = splitQtOptions(c.arguments);
        // An accepted row must match rest exactly, program name included. A refused row is matched
        // by a fragment only, so the wording around it may change without breaking the test.
        if (c.refusal.empty()) {
            EXPECT_EQ(options.refusal, "") << c.arguments[1];
            EXPECT_EQ(options.rest, c.rest) << c.arguments[1];
        } else {
            EXPECT_NE(options.refusal.find(c.refusal), std::string::npos) << options.refusal;
        }
    }
    // The missing folder comes first on purpose: xcb is found only if the search goes on to the
    // second one, which holds the platform plugins of the Qt installed here.
    const std::vector<std::string> folders = {
        "/nonexistent", QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms"};
    EXPECT_EQ(qtPlatformRefusal("xcb", "x11", folders), "");
    EXPECT_EQ(qtPlatformRefusal("xcb:nograb", "x11", folders), "");
    // On GNOME the order of the list decides: "wayland;xcb" passes here, while "xcb;wayland" below
    // is refused, though both name the same two platforms.
    EXPECT_EQ(qtPlatformRefusal("wayland;xcb", "gnome", folders), "");
    // With no usable folder neither name can be found, and the refusal names the last of the list,
    // offscreen, rather than nonesuch.
    EXPECT_EQ(qtPlatformRefusal("nonesuch;offscreen", "sim", {"/nonexistent"}),
              "the Qt platform \"offscreen\" is not installed (no libqoffscreen.so among Qt's plugins)");
    EXPECT_NE(
        qtPlatformRefusal("xcb;wayland", "gnome", folders).find("cannot show Vistrel's windows on GNOME"),
        std::string::npos);

    // With both options on one command line each value reaches its own field, and the platform
    // keeps its ":nograb" suffix.
    const QtOptions both = splitQtOptions({"vistrel", "-platform", "xcb:nograb", "-display", ":4"});
    EXPECT_EQ(both.platform, "xcb:nograb");
    EXPECT_EQ(both.display, ":4");
}

struct Vector {
    const char* name;
    QStringList arguments;
    QStringList environment;  // NAME=value, over the private desktop's
    QString says;             // a part of the one line on stderr
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Vector. Without it a failing case would be printed as raw bytes.
void PrintTo(const Vector& value, std::ostream* out) { *out << value.name; }

class QtOptionsRun : public ::testing::TestWithParam<Vector> {};

TEST_P(QtOptionsRun, EndsWithALineAndStatusOneNeverASignal) {
    testing::XorgServer& server = testing::XorgServer::shared();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Starts empty instead of copying the test's own environment, so a QT_QPA_PLATFORM or
    // WAYLAND_DISPLAY set on the host cannot change the outcome.
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("DISPLAY", QString::fromStdString(server.displayName()));
    env.insert("XDG_SESSION_TYPE", "x11");
    // Runs after the defaults so that a row can replace them. The split is at the first equals
    // sign: "DISPLAY=$DISPLAY.5" gives the name DISPLAY and the value "$DISPLAY.5".
    for (const QString& pair : GetParam().environment) {
        const qsizetype equals = pair.indexOf('=');
        env.insert(pair.left(equals), pair.mid(equals + 1));
    }
    // "$DISPLAY" in an argument or a value is the private server's name.
    const QString display = QString::fromStdString(server.displayName());
    QStringList arguments;
    for (QString argument : GetParam().arguments) arguments << argument.replace("$DISPLAY", display);
    // keys() returns a list of its own, so inserting while looping is fine. Were the server named
    // ":7", "$DISPLAY.5" would become ":7.5", which asks that server for its screen 5.
    for (const QString& name : env.keys()) env.insert(name, env.value(name).replace("$DISPLAY", display));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(VISTREL_BINARY, arguments);
    ASSERT_TRUE(process.waitForFinished(20000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Qt aborts by raising a signal, which QProcess reports as CrashExit. The exit code means
    // something only after a normal exit, so both are checked.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(GetParam().says)) << err.toStdString();
    EXPECT_FALSE(err.contains("could not be initialized")) << err.toStdString();
    // Exactly one newline means the refusal is a single finished line, with no warning of Qt's
    // printed beside it.
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
}

// The last two rows ask for the same absent screen, once through the environment and once through
// the option. A row's name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Vectors, QtOptionsRun,
    ::testing::Values(
        Vector{"APlatformThatDoesNotExist", {"-platform", "bad"}, {}, "the Qt platform \"bad\" cannot show"},
        Vector{"APlatformInTheEnvironment", {}, {"QT_QPA_PLATFORM=nonesuch"}, "the Qt platform \"nonesuch\""},
        Vector{"APlatformOfAnotherDesktop", {"--platform", "eglfs"}, {}, "it uses xcb"},
        Vector{"ADisplayThatDoesNotAnswer",
               {"-display", ":987"},
               {},
               "no X display is reachable (DISPLAY=:987)"},
        Vector{"ADisplaySwallowingAnOption", {"-display", "--looks-like", "1080"}, {}, "\"--looks-like\""},
        Vector{"AValueOptionLast", {"--start", "-display"}, {}, "needs a value after it"},
        Vector{"AScreenTheServerHasNot", {}, {"DISPLAY=$DISPLAY.5"}, "no X display is reachable"},
        Vector{"AScreenTheServerHasNotThroughTheOption",
               {"-display", "$DISPLAY.5"},
               {},
               "no X display is reachable"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrel
