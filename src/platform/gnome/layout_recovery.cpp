/*
 * Saves one layout as JSON text in a file and puts it back after a split. The restore loads the
 * layout, waits until the display state shows no virtual monitors, checks the layout against that
 * state, and applies it only where the places differ. The file itself is the sign that a restore
 * is still due, so each way out of the coroutine decides whether it goes or stays.
 */
#include "platform/gnome/layout_recovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/gnome/virtual_monitor.h"

namespace vistrel::gnome {
namespace {

// An empty XDG_STATE_HOME counts as unset; used as it is, it would put the file under /vistrel at
// the root.
QString stateDirectory() {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    return !state.isEmpty() ? state : QDir::homePath() + QStringLiteral("/.local/state");
}

bool anyVirtual(const DisplayState& state) {
    return std::any_of(state.monitors.begin(), state.monitors.end(),
                       [](const Monitor& m) { return m.isVirtual(); });
}

}  // namespace

LayoutRecovery::LayoutRecovery()
    : LayoutRecovery(stateDirectory() + QStringLiteral("/vistrel/gnome-layout.json")) {}

LayoutRecovery::LayoutRecovery(QString path) : path_(std::move(path)) {}

Status LayoutRecovery::save(const MonitorsLayout& layout) const {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // QSaveFile writes to a temporary file, and only commit() puts it in the old one's place.
    // After a failed open, a short write or a failed commit, an earlier saved layout is still
    // whole.
    QSaveFile file(path_);
    const std::string text = layoutToJson(layout);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        return errorOf(QStringLiteral("cannot write %1: %2").arg(path_, file.errorString()));
    }
    return {};
}

Result<MonitorsLayout> LayoutRecovery::load() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return errorOf(QStringLiteral("cannot read %1: %2").arg(path_, file.errorString()));
    auto layout = layoutFromJson(file.readAll().toStdString());
    if (!layout) return errorOf(QStringLiteral("%1 holds no layout (%2)").arg(path_, textOf(layout.error())));
    return layout;
}

bool LayoutRecovery::exists() const { return QFileInfo::exists(path_); }

void LayoutRecovery::clear() const { QFile::remove(path_); }

// Both references are used after the wait, so `displays` and `recovery` must outlive the returned
// task.
QCoro::Task<RestoreOutcome> restoreSavedLayout(DisplayConfig& displays, const LayoutRecovery& recovery,
                                               std::chrono::milliseconds timeout) {
    RestoreOutcome outcome;
    if (!recovery.exists()) co_return outcome;
    outcome.hadLayout = true;
    const auto saved = recovery.load();
    // A file that cannot be read or parsed is removed, or the same message would come back at
    // every restore.
    if (!saved) {
        recovery.clear();
        outcome.message = QStringLiteral("The monitors' layout from before the split cannot be put back: %1.")
                              .arg(textOf(saved.error()));
        co_return outcome;
    }
    const auto state = co_await waitForState(
        displays, [](const DisplayState& s) { return !anyVirtual(s); }, timeout);
    if (!state) {
        // Kept for the next start: the monitors are still split by a session that runs.
        outcome.message = QStringLiteral(
            "The monitors' layout from before the split was not put back: mutter still shows virtual "
            "monitors.");
        co_return outcome;
    }
    if (const QString fault = state->faultOf(*saved); !fault.isEmpty()) {
        recovery.clear();
        outcome.message =
            QStringLiteral(
                "The monitors' layout from before the split no longer fits the monitors (%1); mutter's "
                "own layout stays.")
                .arg(fault);
        co_return outcome;
    }
    // Mutter's own layout may already match. Then nothing is applied, yet the outcome still counts
    // as restored.
    if (!samePlaces(state->layout(), *saved)) {
        if (const Status done = displays.apply(*saved); !done) {
            outcome.message =
                QStringLiteral("The monitors' layout from before the split was not put back: %1")
                    .arg(textOf(done.error()));
            // A refused layout is dropped as well, so it is tried once and not at every start.
            recovery.clear();
            co_return outcome;
        }
    }
    recovery.clear();
    outcome.restored = true;
    co_return outcome;
}

}  // namespace vistrel::gnome
