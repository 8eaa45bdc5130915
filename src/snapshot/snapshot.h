#pragma once

#include <QCoroTask>
#include <QImage>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_service.h"

namespace vistrel {

class Platform;

// The diagnostic launch mode "--snapshot <directory>": six seconds after launch it saves
// this application's settings window and the system's display settings window as PNG
// files in that directory, each trimmed to its visible pixels, and says whether it got
// them: the application exits with that outcome.
class Snapshot {
public:
    Snapshot() = delete;

    static constexpr double kDelaySeconds = 6;

    // Queues the snapshot into `directory` on the main thread and returns at once;
    // `done` gets the outcome. An empty directory is refused, with a console line.
    static void runIfRequested(Platform& platform, const std::string& directory,
                               std::function<void(bool)> done);

    // The snapshot itself: waits, lists the windows, captures, trims and writes. True
    // when the settings window, and the display settings tool's window if it is open,
    // were written.
    static QCoro::Task<bool> run(Platform& platform, std::filesystem::path directory);

    // The first window owned by the application `applicationIdentifier` (windows and
    // applications without an identifier count as the same owner) titled "Vistrel".
    static std::optional<CapturableWindow> settingsWindow(
        const std::vector<CapturableWindow>& windows,
        const std::optional<std::string>& applicationIdentifier);
    // The first window of the application `systemSettingsOwner` more than 200 points
    // high.
    static std::optional<CapturableWindow> displaysWindow(const std::vector<CapturableWindow>& windows,
                                                          const std::string& systemSettingsOwner);

    // The image of one window with its transparency: twice its size in points plus 160
    // pixels on each axis, room for what the desktop draws around a window.
    static ImageSettings settingsFor(const CapturableWindow& window);

    // The image cropped to the bounds of its pixels with an alpha above 2; the same
    // image when none has one.
    static QImage trimmed(const QImage& image);

    // The bitmap as an image; a null image when its pixel data is short.
    static QImage toImage(const Bitmap& bitmap);
};

}  // namespace vistrel
