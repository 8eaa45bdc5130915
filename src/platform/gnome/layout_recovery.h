#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "platform/gnome/display_config.h"
#include "platform/gnome/monitors_layout.h"
#include "platform/gnome/mutter_error.h"

namespace vistrel::gnome {

// The monitors' layout from before a split, in a file, so that it can be put back after
// the split ends, even when this process did not live to do it. Mutter removes the
// virtual monitors of a session that ends by itself, a crash included, but lays the
// remaining monitors out by its own defaults: a scale, a place or a primary monitor of
// the user's is not brought back.
class LayoutRecovery {
public:
    // The file `vistrel/gnome-layout.json` under the XDG state directory.
    LayoutRecovery();
    explicit LayoutRecovery(QString path);

    const QString& path() const { return path_; }
    // Writes `layout` whole (a new file replacing the old one).
    Status save(const MonitorsLayout& layout) const;
    // The saved layout, or why there is none: no file, or one that holds no layout.
    Result<MonitorsLayout> load() const;
    bool exists() const;
    void clear() const;

private:
    QString path_;
};

// What putting the saved layout back did.
struct RestoreOutcome {
    bool hadLayout = false;  // a saved layout was there
    bool restored = false;   // it is in place now (already, or applied)
    QString message;         // for the user, when it could not be put back
};

// Puts the layout saved in `recovery` back once the virtual monitors the split made are
// gone (mutter removes them when their session ends; it is waited for up to `timeout`),
// then removes the file. A layout that no longer fits the monitors (one unplugged since)
// is not applied and the file goes too: the message says so.
QCoro::Task<RestoreOutcome> restoreSavedLayout(DisplayConfig& displays, const LayoutRecovery& recovery,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vistrel::gnome
