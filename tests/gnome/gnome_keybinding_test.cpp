/*
 * Installs, finds, re-keys and removes GNOME custom shortcuts through the gsettings program, then
 * reads the stored values back with the same program. The fixture points the environment at a
 * temporary key file first, and child processes inherit it, so the helpers and the code being
 * tested meet in one store that starts empty for each fixture test. The tests at the end need no
 * store: they check text conversions for chords, command lines and GVariant strings, with a real
 * shell to judge the quoting.
 */
#include "platform/gnome/gnome_keybinding.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "platform/gnome/gnome_shortcuts.h"
#include "platform/qt/xdg_autostart.h"
#include "qt_printers.h"

namespace vistrel::gnome {
namespace {

const QString kList = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
// A relocatable schema is addressed as schema:path, so this ends in the colon and an entry's path
// is appended directly.
const QString kEntry = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:");
// Settings paths must begin and end with a slash, so whoever appends an id also appends a closing
// '/', as in ".../custom-keybindings/custom0/".
const QString kPrefix = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

// The user's settings in a key file of this test's own, as GNOME's dconf would hold them.
class GnomeKeybindingTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so config_ already has its directory. The
    // variables must be set before any test body starts gsettings, because a child process takes
    // the environment as it is when it starts.
    GnomeKeybindingTest() {
        previousConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    // Runs before config_ deletes its directory. If XDG_CONFIG_HOME was unset before, it comes
    // back empty, which the XDG base directory rules treat as unset.
    ~GnomeKeybindingTest() override {
        qputenv("XDG_CONFIG_HOME", previousConfig_);
        qunsetenv("GSETTINGS_BACKEND");
    }

    // Gives what the tool printed, without the closing newline. The exit code and the error output
    // are not looked at: a failed call yields an empty string or partial output, and the test
    // notices through the value it compares. A string value arrives in GVariant notation, quotes
    // included, which is why expected values look like "'<Super>t'".
    static QString gsettings(const QStringList& args) {
        QProcess tool;
        tool.start(QStringLiteral("gsettings"), args);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    // A custom shortcut of the user's own at `path`.
    static void userShortcut(const QString& id, const QString& name, const QString& binding) {
        const QString schema = kEntry + kPrefix + id + QLatin1Char('/');
        // The tool parses the value as GVariant text, so a name such as Presenter's has to be
        // quoted and escaped by literal() first.
        gsettings({QStringLiteral("set"), schema, QStringLiteral("name"), GnomeKeybinding::literal(name)});
        gsettings(
            {QStringLiteral("set"), schema, QStringLiteral("command"), QStringLiteral("'gnome-terminal'")});
        gsettings(
            {QStringLiteral("set"), schema, QStringLiteral("binding"), GnomeKeybinding::literal(binding)});
        // GNOME takes up a custom shortcut when its path is in this list, so writing the three
        // keys is not enough. The list is read, extended and written back whole; entries already
        // there keep their place before the new one.
        QStringList list = GnomeKeybinding::stringsOf(
            gsettings({QStringLiteral("get"), kList, QStringLiteral("custom-keybindings")}));
        list.append(kPrefix + id + QLatin1Char('/'));
        QStringList literals;
        for (const auto& p : list) literals.append(GnomeKeybinding::literal(p));
        gsettings({QStringLiteral("set"), kList, QStringLiteral("custom-keybindings"),
                   QLatin1Char('[') + literals.join(QStringLiteral(", ")) + QLatin1Char(']')});
    }
    // Keeps the stored order, which the tests compare too.
    static QStringList listed() {
        return GnomeKeybinding::stringsOf(
            gsettings({QStringLiteral("get"), kList, QStringLiteral("custom-keybindings")}));
    }

    GnomeKeybinding vistrel{{QStringLiteral("Vistrel: split on or off"), QStringLiteral("vistrel --toggle"),
                             QString::fromLatin1(kGnomeToggleAccelerator)}};

private:
    // Each test builds a new fixture and with it a new directory, so no entry is carried from one
    // test to the next.
    QTemporaryDir config_;
    QByteArray previousConfig_;
};

TEST_F(GnomeKeybindingTest, InstallsOnceBesideTheUsersOwnAndRemovesOnlyItsOwn) {
    userShortcut(QStringLiteral("custom0"), QStringLiteral("Terminal"), QStringLiteral("<Super>t"));
    ASSERT_TRUE(vistrel.isAvailable());
    EXPECT_FALSE(vistrel.installedPath());

    Status done = vistrel.install();
    ASSERT_TRUE(done) << done.error().text;
    const auto path = vistrel.installedPath();
    ASSERT_TRUE(path);
    // The user's entry stays first and the new path, different from custom0, is added after it.
    EXPECT_EQ(listed(), QStringList({kPrefix + QStringLiteral("custom0/"), *path}));
    EXPECT_EQ(vistrel.installedAccelerator(), QStringLiteral("<Primary><Alt><Super>p"));
    EXPECT_EQ(gsettings({QStringLiteral("get"), kEntry + *path, QStringLiteral("command")}),
              QStringLiteral("'vistrel --toggle'"));

    // Again: the same entry, not a second one.
    done = vistrel.install();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(listed().size(), 2);

    done = vistrel.remove();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_FALSE(vistrel.installedPath());
    EXPECT_EQ(listed(), QStringList({kPrefix + QStringLiteral("custom0/")}));
    // Removal must leave the other entry's own keys intact, not just its place in the list.
    EXPECT_EQ(gsettings({QStringLiteral("get"), kEntry + kPrefix + QStringLiteral("custom0/"),
                         QStringLiteral("binding")}),
              QStringLiteral("'<Super>t'"));
    ASSERT_TRUE(vistrel.remove()) << "removing what is not there is no failure";
}

// The user's key is the same chord spelt differently: Control for Primary, another modifier order
// and a capital P. A plain text comparison would miss the clash. The apostrophe checks that the
// name survives being read from GVariant text, and the list size shows that the refusal came
// without an entry being listed.
TEST_F(GnomeKeybindingTest, AKeyTakenByAnotherShortcutIsNotTakenOver) {
    userShortcut(QStringLiteral("custom0"), QStringLiteral("Presenter's"),
                 QStringLiteral("<Super><Control><Alt>P"));
    const Status refused = vistrel.install();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("\"Presenter's\""), std::string::npos) << refused.error().text;
    EXPECT_EQ(listed().size(), 1);
}

TEST_F(GnomeKeybindingTest, AnEntryWithAnOldKeyIsBroughtToTheWantedOne) {
    // Differs from the fixture's shortcut in name and key but has the same command, so the second
    // install has to recognise the entry by something other than name or key and update it instead
    // of adding one.
    GnomeKeybinding old{
        {QStringLiteral("Vistrel"), QStringLiteral("vistrel --toggle"), QStringLiteral("<Super>F9")}};
    ASSERT_TRUE(old.install());
    ASSERT_TRUE(vistrel.install());
    EXPECT_EQ(listed().size(), 1);
    EXPECT_EQ(vistrel.installedAccelerator(), QStringLiteral("<Primary><Alt><Super>p"));
}

TEST_F(GnomeKeybindingTest, WithoutTheToolItSaysWhatToDoByHand) {
    // The second argument replaces the tool's path. The failure must surface as a Status whose
    // text tells the user where to add the shortcut, while install() and installedPath() report
    // failure too.
    GnomeKeybinding missing{
        {QStringLiteral("Vistrel"), QStringLiteral("vistrel --toggle"), QStringLiteral("<Super>p")},
        QStringLiteral("/nonexistent/gsettings")};
    const Status available = missing.isAvailable();
    ASSERT_FALSE(available);
    const std::string& why = available.error().text;
    EXPECT_NE(why.find("cannot be run"), std::string::npos) << why;
    EXPECT_NE(why.find("Keyboard Shortcuts"), std::string::npos) << why;
    EXPECT_FALSE(missing.install());
    EXPECT_FALSE(missing.installedPath());
}

TEST_F(GnomeKeybindingTest, TheDesktopShortcutRunsThisExecutableAndIsFoundAgain) {
    const DesktopShortcut toggle{"Vistrel: split on or off",
                                 {U'P', KeyModifier::control | KeyModifier::alt | KeyModifier::super},
                                 {"--toggle"}};
    GnomeGlobalShortcuts shortcuts;
    EXPECT_FALSE(shortcuts.canGrab());
    const Status offered = shortcuts.canAddDesktopShortcut(toggle);
    ASSERT_TRUE(offered) << offered.error().text;
    EXPECT_FALSE(shortcuts.hasDesktopShortcut(toggle));
    ASSERT_TRUE(shortcuts.addDesktopShortcut(toggle));

    // Another run of the same executable finds it; this test binary is not on PATH, so
    // the command names it by its path.
    EXPECT_TRUE(GnomeGlobalShortcuts().hasDesktopShortcut(toggle));
    ASSERT_EQ(listed().size(), 1);
    const QString schema = kEntry + listed().front();
    const std::string program = *thisProgram();
    EXPECT_EQ(program.front(), '/');
    // The expected text joins the path without quotes, so it presumes a build path that needs no
    // shell quoting. With a space in it, commandLine() would put the path in single quotes.
    EXPECT_EQ(gsettings({QStringLiteral("get"), schema, QStringLiteral("command")}),
              GnomeKeybinding::literal(QString::fromStdString(program) + QStringLiteral(" --toggle")));
    EXPECT_EQ(gsettings({QStringLiteral("get"), schema, QStringLiteral("name")}),
              QStringLiteral("'Vistrel: split on or off'"));

    // The same command on another chord is not the shortcut asked for, until added.
    DesktopShortcut moved = toggle;
    // Name and arguments stay the same and the chord becomes Super+9. Adding it re-keys the
    // existing entry: the list stays at one, and the old chord is no longer found.
    moved.chord = {U'9', KeyModifier::super};
    EXPECT_FALSE(shortcuts.hasDesktopShortcut(moved));
    ASSERT_TRUE(shortcuts.addDesktopShortcut(moved));
    EXPECT_TRUE(shortcuts.hasDesktopShortcut(moved));
    EXPECT_FALSE(shortcuts.hasDesktopShortcut(toggle));
    EXPECT_EQ(listed().size(), 1);
}

TEST_F(GnomeKeybindingTest, TheDesktopShortcutNamesTheUsersShortcutHoldingTheKey) {
    userShortcut(QStringLiteral("custom0"), QStringLiteral("Presenter"),
                 QStringLiteral("<Control><Alt><Super>p"));
    const DesktopShortcut toggle{"Vistrel: split on or off",
                                 {U'P', KeyModifier::control | KeyModifier::alt | KeyModifier::super},
                                 {"--toggle"}};
    GnomeGlobalShortcuts shortcuts;
    const Status refused = shortcuts.addDesktopShortcut(toggle);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("\"Presenter\""), std::string::npos) << refused.error().text;
    // The chord is in the store, but it belongs to an entry with another command, so it does not
    // count as this shortcut.
    EXPECT_FALSE(shortcuts.hasDesktopShortcut(toggle));

    GnomeGlobalShortcuts withoutTool(QStringLiteral("/nonexistent/gsettings"));
    const Status offered = withoutTool.canAddDesktopShortcut(toggle);
    ASSERT_FALSE(offered);
    EXPECT_NE(offered.error().text.find("Keyboard Shortcuts"), std::string::npos) << offered.error().text;
    EXPECT_FALSE(withoutTool.addDesktopShortcut(toggle));
}

// Letters are written in lower case, with Shift as a modifier of its own: Shift+A becomes
// "<Shift>a". Digits stay as they are. A space or an accented letter gives no accelerator. The
// first case ties the chord used above to the constant the fixture installs.
TEST(GnomeShortcutText, ChordsInGtksNotation) {
    const struct {
        KeyChord chord;
        std::optional<QString> accelerator;
    } cases[] = {
        {{U'P', KeyModifier::control | KeyModifier::alt | KeyModifier::super},
         QString::fromLatin1(kGnomeToggleAccelerator)},
        {{U'A', KeyModifier::shift}, QStringLiteral("<Shift>a")},
        {{U'7', KeyModifier::super}, QStringLiteral("<Super>7")},
        {{U'\u00e9', KeyModifier::super}, std::nullopt},
        {{U' ', KeyModifier::super}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GnomeGlobalShortcuts::acceleratorOf(c.chord), c.accelerator) << std::uint32_t(c.chord.key);
    }
}

// The words a shell makes of `command`, as gnome-settings-daemon splits it.
QStringList wordsOf(const QString& command) {
    QProcess sh;
    // The command is passed as $1, with the second "sh" filling $0. eval parses it again, so its
    // quotes take effect, and printf writes each resulting word on a line: '/opt/my apps/vistrel'
    // --toggle gives two lines.
    sh.start(QStringLiteral("sh"),
             {QStringLiteral("-c"), QStringLiteral("eval \"set -- $1\"; printf '%s\\n' \"$@\""),
              QStringLiteral("sh"), command});
    sh.waitForFinished(10000);
    QString out = QString::fromUtf8(sh.readAllStandardOutput());
    // Drops the last newline, which would otherwise add an empty word to the split. A word
    // containing a newline would come out as two; no case here has one.
    out.chop(1);
    return out.split(u'\n');
}

// A program path with special characters goes into single quotes, where the shell leaves $,
// backticks, double quotes and backslashes alone. An apostrophe closes the quotes, is escaped and
// reopens them: it's becomes 'it'\''s'. A path with a percent sign gives no command line at all.
TEST(GnomeShortcutText, CommandLinesKeepEachWordWhole) {
    const struct {
        std::string program;
        std::optional<QString> written;
    } cases[] = {
        {"vistrel", QStringLiteral("vistrel --toggle")},
        {"/usr/local/bin/vistrel", QStringLiteral("/usr/local/bin/vistrel --toggle")},
        {"/opt/my apps/vistrel", QStringLiteral("'/opt/my apps/vistrel' --toggle")},
        {"/opt/it's/vistrel", QStringLiteral("'/opt/it'\\''s/vistrel' --toggle")},
        {"/opt/$HOME `id` \"q\" \\/vistrel", QStringLiteral("'/opt/$HOME `id` \"q\" \\/vistrel' --toggle")},
        {"/opt/100%/vistrel", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QString> line = GnomeGlobalShortcuts::commandLine(c.program, {"--toggle"});
        EXPECT_EQ(line, c.written) << c.program;
        if (line) {
            EXPECT_EQ(wordsOf(*line),
                      QStringList({QString::fromStdString(c.program), QStringLiteral("--toggle")}))
                << c.program;
        }
    }
}

// "@as []" is how GVariant text writes an empty string array, with its type named because no
// element shows it. A lone string counts as a list of one. Both quote styles must be read, since
// GVariant prints a string containing an apostrophe in double quotes.
TEST(GVariantText, StringsAndLiteralsRoundTrip) {
    struct Case {
        const char* text;
        QStringList strings;
    };
    const Case cases[] = {
        {"@as []", {}},
        {"['/a/', '/b/']", {"/a/", "/b/"}},
        {"'vistrel --toggle'", {"vistrel --toggle"}},
        {"\"it's\"", {"it's"}},
        {"'it\\'s'", {"it's"}},
        {"'back\\\\slash'", {"back\\slash"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GnomeKeybinding::stringsOf(QString::fromLatin1(c.text)), c.strings) << c.text;
    }
    // Checks only that reading undoes writing, so literal() is free in its choice of quotes. The
    // last string has a backslash and apostrophes together.
    for (const QString& s : {QStringLiteral("plain"), QStringLiteral("it's"), QStringLiteral("a\\b 'c'")}) {
        EXPECT_EQ(GnomeKeybinding::stringsOf(GnomeKeybinding::literal(s)), QStringList{s}) << s.toStdString();
    }
}

}  // namespace
}  // namespace vistrel::gnome
