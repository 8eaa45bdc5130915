/*
 * Turns the process's arguments into a CommandLine and makes the help and version texts. Both
 * parseCommandLine and helpText register the same Options with a parser of their own, so the
 * options accepted and the options printed cannot drift apart. Parsing never ends the process:
 * each problem found becomes a line in `ignored`, and the option values are handed back as plain
 * text that nothing here has checked.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "model/launch_options.h"

namespace vistrel {

namespace {

// A new option needs a member here, a place in addTo and a line in parseCommandLine that reads it;
// one that takes no value belongs in flags as well.
struct Options {
    QCommandLineOption help{{"h", "help"}, "Print this help and exit."};
    QCommandLineOption version{{"v", "version"}, "Print the version and exit."};
    // The last string names the value, and its presence is what makes Qt take one, either after
    // "=" or from the next argument.
    QCommandLineOption layout{"layout",
                              "Pane widths as shares of the monitor, left to right: two or three numbers "
                              "above 0, such as 0.25,0.5,0.25. Stored for later starts.",
                              "fractions"};
    QCommandLineOption looksLike{"looks-like",
                                 "Text size: the height in points the panes look like, between half and "
                                 "twice the monitor's pixel height, or 0 for the monitor's own. Stored "
                                 "for later starts.",
                                 "points"};
    QCommandLineOption start{"start", "Start the split."};
    QCommandLineOption settings{"settings", "Open the settings window."};
    QCommandLineOption toggle{"toggle", "Start the split, or stop it when it runs."};
    QCommandLineOption stop{"stop", "Stop the split; the desktop returns to how it was."};
    QCommandLineOption status{"status",
                              "Print the split's state, its panes and the last error; exit with 0 while "
                              "a split runs, 3 when none does, 1 when no display can be reached."};
    QCommandLineOption quit{"quit", "Stop the split and quit the running Vistrel."};
    QCommandLineOption anyWindowManager{
        "any-window-manager",
        "Split even under a window manager that does not treat the panes as monitors: bspwm and "
        "awesome, mutter, muffin, kwin_x11 and xfwm4, or herbstluftwm with auto_detect_monitors off. "
        "Windows then lie across the panes, in one pane only, or out of sight, as the refusal says."};
    QCommandLineOption snapshot{"snapshot",
                                "Six seconds after launch, write PNG images of the settings window and "
                                "the display settings tool's window into the existing directory, then "
                                "exit: 0 when each picture taken was written (the display settings "
                                "tool's only when it is open).",
                                "directory"};

    // Only options that take no value: parseCommandLine uses the list to spot "--flag=value". A
    // value option added here would have its proper values reported as ignored.
    std::vector<const QCommandLineOption*> flags() const {
        return {&help, &version, &start, &settings, &toggle, &stop, &status, &quit, &anyWindowManager};
    }

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            "Splits one wide monitor into two or three side-by-side panes, each a display\n"
            "of its own to the desktop.\n"
            "\n"
            "A second vistrel hands its options to the one already running on this display\n"
            "and exits. A script or a window manager's key binding can use --toggle, --stop,\n"
            "--status and --quit, or the same methods over D-Bus (see man vistrel).");
        parser.addOptions({help, version, layout, looksLike, start, settings, toggle, stop, status, quit,
                           anyWindowManager, snapshot});
    }
};

std::string spelled(const QString& name) {
    return (name.size() == 1 ? "-" : "--") + excerpt(name.toStdString());
}

// The first value of a value option; later ones are reported.
std::optional<std::string> firstValue(const QCommandLineParser& parser, const QCommandLineOption& option,
                                      std::vector<std::string>& ignored) {
    // Qt lists the values in command-line order, while value() would give the last one. For
    // "--layout 0.5,0.5 --layout 0.3,0.7" the result is "0.5,0.5" and the second is reported.
    const QStringList values = parser.values(option);
    // Not given is kept apart from given empty: "--layout=" yields an empty string, not nullopt.
    if (values.isEmpty()) return std::nullopt;
    const std::string name = spelled(option.names().constFirst());
    for (qsizetype k = 1; k < values.size(); ++k) {
        ignored.push_back("ignored the repeated \"" + name + " " + excerpt(values[k].toStdString()) +
                          "\": only the first " + name + " counts");
    }
    return values.constFirst().toStdString();
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    QStringList list;
    for (const std::string& argument : arguments) list << QString::fromLocal8Bit(argument);
    // Qt takes the first entry as the program's name and skips it, so an empty list is given one.
    if (list.isEmpty()) list << QStringLiteral("vistrel");

    CommandLine line;
    // Unknown options fail the parse but leave the known ones parsed; each is reported below.
    parser.parse(list);
    // Qt by default reads "-xy" as two short options, so it gives two lines here, one for "-x" and
    // one for "-y".
    for (const QString& name : parser.unknownOptionNames()) {
        line.ignored.push_back("ignored \"" + spelled(name) +
                               "\": vistrel has no such option (see vistrel --help)");
    }
    // A flag given a value ("--start=1") counts as the flag alone.
    for (const QString& argument : list.mid(1)) {
        // Past a bare "--" Qt reads everything as positional, so a "--start=1" there is reported
        // as a stray argument below.
        if (argument == QStringLiteral("--")) break;
        const qsizetype equals = argument.indexOf(u'=');
        if (!argument.startsWith(QStringLiteral("--")) || equals < 0) continue;
        // For "--start=1" equals is 7, so five characters from position 2 give "start".
        const QString name = argument.mid(2, equals - 2);
        for (const QCommandLineOption* option : options.flags()) {
            if (option->names().contains(name)) {
                line.ignored.push_back("ignored the value of \"" + excerpt(argument.toStdString()) +
                                       "\": --" + name.toStdString() + " takes none");
            }
        }
    }
    // A value option as the last argument has nothing to take.
    for (const QCommandLineOption* option : {&options.layout, &options.looksLike, &options.snapshot}) {
        const QString name = QStringLiteral("--") + option->names().constFirst();
        // The size check keeps the program's own path out of the comparison. The whole argument
        // has to match, so a closing "--layout=0.5,0.5" is not reported.
        if (list.size() > 1 && list.constLast() == name) {
            line.ignored.push_back("ignored \"" + name.toStdString() + "\": it needs a value after it");
        }
    }
    for (const QString& stray : parser.positionalArguments()) {
        line.ignored.push_back("ignored \"" + excerpt(stray.toStdString()) +
                               "\": vistrel takes options only (see vistrel --help)");
    }

    line.help = parser.isSet(options.help);
    line.version = parser.isSet(options.version);
    line.start = parser.isSet(options.start);
    line.settings = parser.isSet(options.settings);
    line.toggle = parser.isSet(options.toggle);
    line.stop = parser.isSet(options.stop);
    line.status = parser.isSet(options.status);
    line.quit = parser.isSet(options.quit);
    line.anyWindowManager = parser.isSet(options.anyWindowManager);
    // Read last, so lines about repeated values follow the others: `ignored` is grouped by kind of
    // problem, not by place on the command line.
    line.layout = firstValue(parser, options.layout, line.ignored);
    line.looksLike = firstValue(parser, options.looksLike, line.ignored);
    line.snapshot = firstValue(parser, options.snapshot, line.ignored);
    return line;
}

std::string helpText() {
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    // Qt names the program by its path, or "<executable_name>" before the application
    // object exists; the usage line names it as installed.
    QString text = parser.helpText();
    // When "Usage: " is not found this is -1 + 7 = 6, which the check below rejects, and the text
    // stays as Qt made it.
    const qsizetype from = text.indexOf(QStringLiteral("Usage: ")) + 7;
    const qsizetype to = text.indexOf(QStringLiteral(" [options]"));
    if (from >= 7 && to > from) text.replace(from, to - from, QStringLiteral("vistrel"));
    return text.toStdString();
}

// Carries its own newline, since main writes the text as it is and adds nothing.
std::string versionText() { return std::string("vistrel ") + VISTREL_VERSION + "\n"; }

}  // namespace vistrel
