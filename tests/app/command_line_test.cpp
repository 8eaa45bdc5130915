// The `vistrel` executable as a shell sees it: what it prints, where, and its exit status.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace vistrel {
namespace {

// The exit code is -1 for a run that crashed or was killed, a value that no normal exit gives, as
// those lie between 0 and 255.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the executable with `arguments` and only the environment given: no display, no
// session bus, preferences in a fresh folder.
Outcome runVistrel(const QStringList& arguments, const std::map<QString, QString>& environment = {}) {
    // Declared before the process, so the folder is removed only after the process object is gone.
    // Each run gets its own, and nothing stored by one run reaches the next.
    QTemporaryDir home;
    // Starts empty, and once set on the process it replaces the inherited environment: a DISPLAY
    // or session bus address of the test's own shell does not reach the child.
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_STATE_HOME", home.path() + "/state");
    env.insert("XDG_RUNTIME_DIR", home.path());
    // A sanitizer build's settings reach the child, as they reach this test; what the
    // child prints is compared, so the leak checker keeps its list of suppressions quiet.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name)) env.insert(name, qEnvironmentVariable(name));
    }
    // Appended to the value copied above, because insert replaces what a name held and would lose
    // the caller's suppressions.
    if (env.contains("LSAN_OPTIONS"))
        env.insert("LSAN_OPTIONS", env.value("LSAN_OPTIONS") + ":print_suppressions=0");
    // Last, so that a case can override the defaults above, as StatusWithARelativeRuntimeFolder
    // does with XDG_RUNTIME_DIR.
    for (const auto& [name, value] : environment) env.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VISTREL_BINARY), arguments);
    // A child that hangs is killed after 20 seconds rather than holding up the suite. The second
    // wait collects its end, which then counts as a crash and gives -1 below.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

// The two outputs are held to different standards. `outBegins` is a prefix, so an empty one asks
// nothing of standard output; `err` must match whole, so an empty one demands silence there.
struct ProcessCase {
    const char* name;
    QStringList arguments;
    std::map<QString, QString> environment;
    int exitCode;
    std::string outBegins;
    std::string err;
};

// GoogleTest finds this by the argument's type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const ProcessCase& value, std::ostream* out) { *out << value.name; }

class ExecutableTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ExecutableTest, PrintsAndExitsAsAShellExpects) {
    const Outcome run = runVistrel(GetParam().arguments, GetParam().environment);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    // substr stops at the end of a shorter output, so a run that printed too little fails the
    // comparison instead of throwing.
    EXPECT_EQ(run.out.substr(0, GetParam().outBegins.size()), GetParam().outBegins) << run.out;
    EXPECT_EQ(run.err, GetParam().err);
}

// Only the first line of the help, compared as a prefix; ListsEveryOption checks the options
// themselves.
const std::string kUsage = "Usage: vistrel [options]\n";

// The statuses a script can rely on: 0 for help, version and a --stop with nothing to stop, 1 for
// a start that fails, 3 for --status when stopped. Help wins over whatever stands beside it, and
// an unknown option there is not even reported. The lambda at the end makes each case's name part
// of the test's name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, ExecutableTest,
    ::testing::Values(
        ProcessCase{"HelpWithoutADisplay", {"--help"}, {}, 0, kUsage, ""},
        ProcessCase{"ShortHelp", {"-h"}, {}, 0, kUsage, ""},
        ProcessCase{"HelpWithAnUnreachableDisplay", {"--help"}, {{"DISPLAY", ":999"}}, 0, kUsage, ""},
        ProcessCase{"HelpBesideOtherOptions", {"--bogus", "--start", "--help"}, {}, 0, kUsage, ""},
        ProcessCase{"VersionWithoutADisplay", {"--version"}, {}, 0, "vistrel " VISTREL_VERSION "\n", ""},
        ProcessCase{"HelpWinsOverVersion", {"--version", "--help"}, {}, 0, kUsage, ""},
        ProcessCase{
            "NoDisplay",
            {"--start"},
            {},
            1,
            "",
            "Vistrel: no X display is reachable (DISPLAY=): Vistrel splits a monitor of an X session, "
            "run from inside it or with DISPLAY naming its server and screen, or of GNOME's Wayland "
            "session; vistrel --help, --version and --status answer without one\n"},
        // No Vistrel can run without a display, and --status says so as documented.
        ProcessCase{"StatusWithoutADisplay", {"--status"}, {}, 3, "state: stopped (no Vistrel runs", ""},
        ProcessCase{
            "StatusWithAnUnreachableDisplay", {"--status"}, {{"DISPLAY", ":999"}}, 3, "state: stopped", ""},
        ProcessCase{"StatusWithQtOptions", {"-platform", "bad", "--status"}, {}, 3, "state: stopped", ""},
        // The base-directory rules: relative paths are ignored.
        ProcessCase{"StatusWithARelativeRuntimeFolder",
                    {"--status"},
                    {{"XDG_RUNTIME_DIR", "relative/run"}, {"XDG_STATE_HOME", "relative/state"}},
                    3,
                    "state: stopped (no Vistrel runs",
                    ""},
        ProcessCase{"StopWithoutADisplay",
                    {"--stop"},
                    {},
                    0,
                    "",
                    "Vistrel: no Vistrel runs on this display, so there is nothing to stop\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the simulated desktop's Vistrel has to say reaches standard error as on any other:
// a refused value, and why a snapshot wrote nothing when it exits with 1.
TEST(ExecutableOnTheSimulatedDesktop, NamesWhatItRefusedAndWhyTheSnapshotFailed) {
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    // The simulated platform and Qt's offscreen plugin let this run go past the point where a
    // missing display would end it. The layout 1,1 leaves nothing for the second pane, hence the
    // refusal expected below.
    const Outcome run = runVistrel({"--layout", "1,1", "--snapshot", pictures.path()},
                                   {{"VISTREL_PLATFORM", "sim"}, {"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_NE(run.err.find("Vistrel: ignored \"--layout 1,1\": on this monitor: Pane 2 would be 0 pixels "
                           "wide; the stored layout is kept\n"),
              std::string::npos)
        << run.err;
    // The snapshot may succeed or fail here. What is checked is that a failure gives its reason,
    // and that the run ended by itself rather than by a crash or the time limit.
    if (run.exitCode != 0) {
        EXPECT_NE(run.err.find("Vistrel snapshot failed: "), std::string::npos) << run.err;
    }
    EXPECT_NE(run.exitCode, -1) << run.err;
}

TEST(ExecutableHelp, ListsEveryOption) {
    const std::string help = helpText();
    // Options that take a value are listed with their placeholder, so the help must show the
    // argument as well as the name.
    for (const char* option :
         {"--help", "--version", "--layout <fractions>", "--looks-like <points>", "--start", "--settings",
          "--toggle", "--stop", "--status", "--quit", "--any-window-manager", "--snapshot <directory>"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// `check` is a plain function pointer, so the lambdas in the table can capture nothing. A row that
// leaves out `ignored` expects an empty list: an unforeseen complaint fails it.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    bool (*check)(const CommandLine&);
    std::vector<std::string> ignored = {};
};

void PrintTo(const ParseCase& value, std::ostream* out) { *out << value.name; }

class CommandLineParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, SetsTheOptionsAndNamesWhatItIgnores) {
    // The parser gets the program name first, as in argv, and must skip it: otherwise "vistrel"
    // would turn up among the ignored arguments.
    std::vector<std::string> arguments{"vistrel"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const CommandLine line = parseCommandLine(arguments);
    EXPECT_TRUE(GetParam().check(line));
    // Compares whole messages, their number and their order.
    EXPECT_EQ(line.ignored, GetParam().ignored);
}

// Complaints do not follow the order of the arguments: in LongArgumentsAreQuotedInPart the stray
// word comes first on the line, but the unknown option is reported first. Long names are cut to 80
// characters plus an ellipsis, and the leading dashes are not counted. A lone "--" ends the
// options without a complaint, so the "--start" after it is a stray argument. An option that needs
// a value takes the next argument whatever it looks like, so "--snapshot --start" starts nothing.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineParse,
    ::testing::Values(
        ParseCase{"Nothing",
                  {},
                  [](const CommandLine& l) { return !l.start && !l.settings && !l.controlsInstance(); }},
        ParseCase{
            "Toggle", {"--toggle"}, [](const CommandLine& l) { return l.toggle && l.controlsInstance(); }},
        ParseCase{"Stop", {"--stop"}, [](const CommandLine& l) { return l.stop && l.controlsInstance(); }},
        ParseCase{
            "Status", {"--status"}, [](const CommandLine& l) { return l.status && l.controlsInstance(); }},
        ParseCase{"Quit", {"--quit"}, [](const CommandLine& l) { return l.quit && l.controlsInstance(); }},
        ParseCase{"AnyWindowManager",
                  {"--any-window-manager"},
                  [](const CommandLine& l) { return l.anyWindowManager; }},
        ParseCase{"ValuesBothWays",
                  {"--layout=0.5,0.5", "--looks-like", "1080", "--snapshot", "/tmp/a b"},
                  [](const CommandLine& l) {
                      // Both spellings, with an equals sign and as the next argument, must give
                      // the bare value. The path keeps its space because it arrives as one
                      // argument.
                      return l.layout == "0.5,0.5" && l.looksLike == "1080" && l.snapshot == "/tmp/a b";
                  }},
        ParseCase{"EmptySnapshotDirectoryIsAValue",
                  {"--snapshot", ""},
                  [](const CommandLine& l) { return l.snapshot == ""; }},
        ParseCase{"OptionAsValue",
                  {"--snapshot", "--start"},
                  [](const CommandLine& l) { return l.snapshot == "--start" && !l.start; }},
        ParseCase{"CaseMatters",
                  {"--START", "--Settings"},
                  [](const CommandLine& l) { return !l.start && !l.settings; },
                  {"ignored \"--START\": vistrel has no such option (see vistrel --help)",
                   "ignored \"--Settings\": vistrel has no such option (see vistrel --help)"}},
        ParseCase{"SingleDashLetters",
                  {"-x"},
                  [](const CommandLine& l) { return !l.start; },
                  {"ignored \"-x\": vistrel has no such option (see vistrel --help)"}},
        ParseCase{"FlagWithAValue",
                  {"--start=1"},
                  [](const CommandLine& l) { return l.start; },
                  {"ignored the value of \"--start=1\": --start takes none"}},
        ParseCase{"MissingValue",
                  {"--start", "--looks-like"},
                  [](const CommandLine& l) { return l.start && !l.looksLike; },
                  {"ignored \"--looks-like\": it needs a value after it"}},
        ParseCase{"RepeatedValue",
                  {"--snapshot", "/one", "--snapshot", "/two"},
                  [](const CommandLine& l) { return l.snapshot == "/one"; },
                  {"ignored the repeated \"--snapshot /two\": only the first --snapshot counts"}},
        ParseCase{"StrayArguments",
                  {"settings", "--", "--start"},
                  [](const CommandLine& l) { return !l.start && !l.settings; },
                  {"ignored \"settings\": vistrel takes options only (see vistrel --help)",
                   "ignored \"--start\": vistrel takes options only (see vistrel --help)"}},
        ParseCase{"LongArgumentsAreQuotedInPart",
                  {std::string(5000, 's'), "--" + std::string(5000, 'o')},
                  [](const CommandLine& l) { return !l.start; },
                  {"ignored \"--" + std::string(80, 'o') +
                       "\u2026\": vistrel has no such option (see vistrel --help)",
                   "ignored \"" + std::string(80, 's') +
                       "\u2026\": vistrel takes options only (see vistrel --help)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrel
