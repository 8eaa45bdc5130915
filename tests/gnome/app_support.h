#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/display_config.h"

namespace vistrel::testing {

// The `vistrel` executable run as a user runs it on a private GNOME session: a Wayland
// client of its mutter on its session bus, with the session's own home, configuration
// and state folders.
class VistrelApp {
public:
    explicit VistrelApp(const GnomeSession& session) : session_(session) {}

    // Starts `vistrel` with `arguments`, which goes on running.
    std::unique_ptr<Client> launch(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), VISTREL_APP_PATH);
        return std::make_unique<Client>(session_, arguments,
                                        std::vector<std::string>{"XDG_SESSION_TYPE=wayland"});
    }
    // Runs `vistrel` with options that ask the running one (--status, --quit, --toggle)
    // to its end: its exit status, or nothing.
    std::optional<int> control(std::vector<std::string> arguments) const {
        return launch(std::move(arguments))->exitStatus();
    }
    // Whether a Vistrel runs on the session and answers: one that is still starting
    // holds the display but does not answer yet, and a `--quit` then finds none to quit.
    bool answers() const {
        auto status = launch({"--status"});
        status->exitStatus();
        status->line();  // the state
        return status->line().rfind("pid: ", 0) == 0;
    }
    // Whether the running Vistrel says its split runs within `timeout`.
    bool waitForSplit(std::chrono::milliseconds timeout = std::chrono::seconds(120)) const {
        return waitUntil([&] { return control({"--status"}) == 0; }, timeout);
    }

private:
    const GnomeSession& session_;
};

inline QRect frameOf(const GnomeSession::ShownWindow& w) { return QRect(w.x, w.y, w.width, w.height); }

// Whether `w`'s title is `title`, or begins with it and " — " (Qt adds the
// application's name).
inline bool isTitled(const GnomeSession::ShownWindow& w, const std::string& title) {
    return w.title == title || w.title.rfind(title + " \u2014 ", 0) == 0;
}

inline std::optional<GnomeSession::ShownWindow> windowTitled(const GnomeSession& session,
                                                             const std::string& title) {
    for (const auto& w : session.windows()) {
        if (isTitled(w, title)) return w;
    }
    return std::nullopt;
}

// The virtual monitors mutter shows, left to right.
inline QList<QString> paneConnectors(const gnome::DisplayState& state) {
    QList<QString> panes;
    for (const gnome::Monitor& m : state.monitors) {
        if (m.isVirtual() && state.logicalMonitorOf(m.spec.connector)) panes.append(m.spec.connector);
    }
    std::sort(panes.begin(), panes.end(), [&](const QString& a, const QString& b) {
        return state.geometryOf(a).x() < state.geometryOf(b).x();
    });
    return panes;
}

// The share of `region`'s pixels of `picture` that are `colour`, on a grid of samples
// kept clear of the region's edges.
inline double shareOf(const QImage& picture, QRect region, QRgb colour) {
    int hits = 0, all = 0;
    for (int y = region.top() + 5; y < region.bottom() - 5; y += 23) {
        for (int x = region.left() + 5; x < region.right() - 5; x += 23) {
            ++all;
            hits += (picture.pixel(x, y) | 0xff000000u) == colour ? 1 : 0;
        }
    }
    return all ? static_cast<double>(hits) / all : 0;
}

}  // namespace vistrel::testing
