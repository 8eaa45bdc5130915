/*
 * Keeps one custom keyboard shortcut in GNOME's settings by running the gsettings tool once for
 * each value read or written. An entry is recognised by its command, not by its name or path, so
 * installedPath is the lookup that install, remove and installedAccelerator build on. Values
 * travel as GVariant text: stringsOf parses what the tool prints, and literal quotes what is sent.
 * Nothing is cached, so each call sees the settings as they are then.
 */
#include "platform/gnome/gnome_keybinding.h"

#include <QProcess>

namespace vistrel::gnome {
namespace {

const QString kListSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kListKey = QStringLiteral("custom-keybindings");
const QString kEntrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString kPathPrefix =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
constexpr int kToolTimeoutMs = 10000;

// An accelerator's modifiers as a set and its key, in lower case.
std::pair<QStringList, QString> acceleratorParts(const QString& accelerator) {
    // Both accelerators are brought to one form before they are compared. For "<Control><Alt>P"
    // the text becomes "<control><alt>p", "control" turns into "primary", and the result is the
    // sorted list alt, primary with the key "p"; "<Alt><Primary>p" gives the same pair.
    QStringList modifiers;
    QString rest = accelerator.toLower();
    while (rest.startsWith(u'<') && rest.contains(u'>')) {
        QString m = rest.mid(1, rest.indexOf(u'>') - 1);
        if (m == QLatin1String("ctrl") || m == QLatin1String("control")) m = QStringLiteral("primary");
        modifiers.append(m);
        rest = rest.mid(rest.indexOf(u'>') + 1);
    }
    // Sorting makes the order of the modifiers irrelevant, and it has to come before the list
    // comparison in sameAccelerator.
    modifiers.sort();
    modifiers.removeDuplicates();
    return {modifiers, rest};
}

}  // namespace

bool GnomeKeybinding::sameAccelerator(const QString& a, const QString& b) {
    return acceleratorParts(a) == acceleratorParts(b);
}

GnomeKeybinding::GnomeKeybinding(Settings wanted, QString program)
    : wanted_(std::move(wanted)), program_(std::move(program)) {}

// Scans for quotes and ignores what stands between the literals, so brackets, commas and the type
// prefix of "@as []" need no parsing; that text gives an empty list. A literal that is not closed
// runs to the end of the text.
QStringList GnomeKeybinding::stringsOf(const QString& text) {
    QStringList strings;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar quote = text[i];
        if (quote != u'\'' && quote != u'"') continue;
        QString s;
        for (++i; i < text.size() && text[i] != quote; ++i) {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the literal. A quote of the other kind does not end it either.
            if (text[i] == u'\\' && i + 1 < text.size()) ++i;
            s += text[i];
        }
        strings.append(s);
    }
    return strings;
}

QString GnomeKeybinding::literal(const QString& text) {
    QString escaped = text;
    // Backslashes are doubled first; the other way round, those added before the quotes would be
    // doubled too. For example, it's becomes 'it\'s'.
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"))
        .replace(QStringLiteral("'"), QStringLiteral("\\'"));
    return QStringLiteral("'") + escaped + QStringLiteral("'");
}

Result<QString> GnomeKeybinding::get(const QString& schema, const QString& key) const {
    QProcess tool;
    tool.start(program_, {QStringLiteral("get"), schema, key});
    // waitForFinished is false both when the tool did not start and when it ran past the time
    // limit, so the message below looks at error() to tell a missing tool from a failed read.
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(tool.readAllStandardError()).trimmed();
        return errorOf(tool.error() == QProcess::FailedToStart
                           ? QStringLiteral("the gsettings tool (%1) cannot be run").arg(program_)
                           : QStringLiteral("gsettings cannot read %1 %2: %3").arg(schema, key, said));
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

Status GnomeKeybinding::set(const QString& schema, const QString& key, const QString& value) const {
    QProcess tool;
    tool.start(program_, {QStringLiteral("set"), schema, key, value});
    if (tool.waitForFinished(kToolTimeoutMs) && tool.exitStatus() == QProcess::NormalExit &&
        tool.exitCode() == 0) {
        return {};
    }
    return errorOf(QStringLiteral("gsettings cannot write %1 %2: %3")
                       .arg(schema, key, QString::fromLocal8Bit(tool.readAllStandardError()).trimmed()));
}

// The entries share one relocatable schema, and gsettings takes the path of a particular entry
// after a colon.
QString GnomeKeybinding::entrySchema(const QString& path) const {
    return kEntrySchema + QLatin1Char(':') + path;
}

QStringList GnomeKeybinding::paths() const {
    // A failed read gives the same empty list as having no shortcuts; install and remove call
    // isAvailable first and return its error.
    const auto list = get(kListSchema, kListKey);
    return list ? stringsOf(*list) : QStringList();
}

Status GnomeKeybinding::isAvailable() const {
    const auto list = get(kListSchema, kListKey);
    if (list) return {};
    return errorOf(QStringLiteral("GNOME's custom keyboard shortcuts cannot be written (%1); add one running "
                                  "\"%2\" in Settings, Keyboard, Keyboard Shortcuts")
                       .arg(textOf(list.error()), wanted_.command));
}

std::optional<QString> GnomeKeybinding::installedPath() const {
    for (const QString& path : paths()) {
        const auto command = get(entrySchema(path), QStringLiteral("command"));
        // The whole command has to match, and the first match wins. Entries whose command cannot
        // be read are passed over, and value(0) gives an empty string when the output holds no
        // literal.
        if (command && stringsOf(*command).value(0) == wanted_.command) return path;
    }
    return std::nullopt;
}

std::optional<QString> GnomeKeybinding::installedAccelerator() const {
    const auto path = installedPath();
    if (!path) return std::nullopt;
    const auto binding = get(entrySchema(*path), QStringLiteral("binding"));
    return binding ? std::optional<QString>(stringsOf(*binding).value(0)) : std::nullopt;
}

// Checks the other entries for the wanted key before it writes anything, so a refusal leaves the
// settings as they were. An entry already running the command is rewritten in place rather than
// added a second time.
Status GnomeKeybinding::install() const {
    if (Status available = isAvailable(); !available) return available;
    QStringList list = paths();
    const auto existing = installedPath();
    for (const QString& path : list) {
        // The entry being updated may hold the wanted key already and is no conflict with itself.
        // When there is none, the empty optional equals no path and all entries are checked.
        if (path == existing) continue;
        const auto binding = get(entrySchema(path), QStringLiteral("binding"));
        if (binding && sameAccelerator(stringsOf(*binding).value(0), wanted_.accelerator)) {
            const auto name = get(entrySchema(path), QStringLiteral("name"));
            return errorOf(QStringLiteral("the key %1 is the custom shortcut \"%2\" already")
                               .arg(wanted_.accelerator, name ? stringsOf(*name).value(0) : path));
        }
    }
    QString path = existing.value_or(QString());
    // Skipped when an entry exists. Otherwise it tries vistrel/, vistrel1/, vistrel2/ and so on
    // until one is not listed, so another entry's path is not taken over: with the first two
    // listed, n reaches 2 and vistrel2/ is used.
    for (int n = 0; path.isEmpty(); ++n) {
        const QString candidate =
            kPathPrefix + QStringLiteral("vistrel%1/").arg(n == 0 ? QString() : QString::number(n));
        if (!list.contains(candidate)) path = candidate;
    }
    const QString schema = entrySchema(path);
    for (const auto& [key, value] : {std::pair{QStringLiteral("name"), wanted_.name},
                                     std::pair{QStringLiteral("command"), wanted_.command},
                                     std::pair{QStringLiteral("binding"), wanted_.accelerator}}) {
        // A failed write returns at once, with the keys before it already written; a new entry is
        // then not in the list yet.
        if (Status written = set(schema, key, literal(value)); !written) return written;
    }
    if (list.contains(path)) return {};
    // The desktop runs only the shortcuts its list names: the entry is listed last.
    list.append(path);
    QStringList literals;
    for (const QString& p : list) literals.append(literal(p));
    return set(kListSchema, kListKey,
               QLatin1Char('[') + literals.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

// Having no such shortcut counts as success, so removing twice does no harm.
Status GnomeKeybinding::remove() const {
    if (Status available = isAvailable(); !available) return available;
    const auto path = installedPath();
    if (!path) return {};
    QStringList literals;
    for (const QString& p : paths()) {
        if (p != *path) literals.append(literal(p));
    }
    // An array without elements does not show its type, so the empty list is written with the type
    // of a string array.
    const QString list = literals.isEmpty()
                             ? QStringLiteral("@as []")
                             : QLatin1Char('[') + literals.join(QStringLiteral(", ")) + QLatin1Char(']');
    // The list is written before the entry's values are reset, so when this write fails the
    // shortcut is still whole.
    if (Status written = set(kListSchema, kListKey, list); !written) return written;
    for (const char* key : {"name", "command", "binding"}) {
        QProcess::execute(program_, {QStringLiteral("reset"), entrySchema(*path), QString::fromLatin1(key)});
    }
    return {};
}

}  // namespace vistrel::gnome
