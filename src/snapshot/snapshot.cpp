/*
 * Saves pictures of two windows as PNG files and reports success as one bool. runIfRequested
 * queues the work on the main thread, where run waits, lists the windows once, picks both from
 * that list, and then takes each through capture, conversion, trimming, encoding and writing. A
 * missing or unusable picture travels down that chain as a null image and then as empty bytes, so
 * it is tested in one place. Progress and errors go to the platform's console.
 */
#include "snapshot/snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/async.h"
#include "platform/platform.h"

namespace vistrel {

namespace {

// This prefix also opens the line about an optional window that is not open, as that does not fail
// the run.
constexpr const char* kSucceeded = "Vistrel snapshot: ";
constexpr const char* kFailed = "Vistrel snapshot failed: ";

// The PNG bytes of `image`; empty when it cannot be encoded.
QByteArray encodePng(const QImage& image) {
    QByteArray bytes;
    if (image.isNull()) return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may have written some bytes already. They are dropped because callers
    // recognise failure only by an empty result.
    if (!image.save(&buffer, "PNG")) bytes.clear();
    return bytes;
}

// Writes through a temporary file renamed into place, so a failed write never leaves a
// truncated PNG behind. The path's bytes are used as given: a directory name need not be
// UTF-8.
Status writeFile(const std::filesystem::path& path, const QByteArray& bytes) {
    // The error number is passed in rather than read from errno here, since later calls may have
    // changed errno by then.
    const auto failure = [&path](int error) {
        return Error("cannot write " + path.string() + ": " + std::strerror(error));
    };
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = path;
        // The temporary file sits beside the target, as in settings.png.tmp-4711-0, because rename
        // cannot move a file to another file system.
        temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        // O_EXCL refuses a name that already exists, so no other file is overwritten. Only that
        // case tries the next number; any other error ends the attempt at once.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failure(errno);
    }
    if (fd < 0) return failure(EEXIST);

    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    int error = 0;
    while (left > 0 && error == 0) {
        // write may take only part of the data, so the loop advances by what was accepted. An
        // interrupted call is repeated, and a result of zero counts as an input/output error,
        // which keeps the loop from running forever.
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
        } else {
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Some file systems report a failed write only on close, so an error here also prevents the
    // rename. An earlier error is kept, as it is nearer the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failure(error);
    }
    return {};
}

}  // namespace

void Snapshot::runIfRequested(Platform& platform, const std::string& directory,
                              std::function<void(bool)> done) {
    if (directory.empty()) {
        // An empty path would write into whatever folder the process happens to be in.
        platform.app().console().writeLine(
            LogLevel::Error, std::string(kFailed) + "--snapshot needs the directory to write into");
        // The refusal is posted as well, so the caller gets its answer by the same route as from a
        // real run.
        postToMain([done = std::move(done)] { done(false); });
        return;
    }
    postToMain([&platform, directory, done = std::move(done)]() mutable {
        // The lambda is a coroutine and takes everything as parameters, which are kept in its
        // frame. Captures would be gone once the lambda object is destroyed, long before the wait
        // ends. The platform is held by reference and must outlive the run.
        [](Platform& platform, std::filesystem::path directory,
           std::function<void(bool)> done) -> QCoro::Task<void> {
            done(co_await run(platform, std::move(directory)));
        }(platform, directory, std::move(done));
    });
}

std::optional<CapturableWindow> Snapshot::settingsWindow(
    const std::vector<CapturableWindow>& windows, const std::optional<std::string>& applicationIdentifier) {
    for (const CapturableWindow& window : windows) {
        if (window.application == applicationIdentifier && window.title == "Vistrel") return window;
    }
    return std::nullopt;
}

std::optional<CapturableWindow> Snapshot::displaysWindow(const std::vector<CapturableWindow>& windows,
                                                         const std::string& systemSettingsOwner) {
    for (const CapturableWindow& window : windows) {
        // A window without an owner never matches here, unlike in settingsWindow, where two absent
        // identifiers compare equal.
        const std::optional<std::string>& owner = window.application;
        if (owner && *owner == systemSettingsOwner && window.frame.height() > 200) return window;
    }
    return std::nullopt;
}

ImageSettings Snapshot::settingsFor(const CapturableWindow& window) {
    ImageSettings settings;
    // The doubled size loses its fraction: a window 500.4 points wide gives 1000.8, then 1000, and
    // 1160 with the margin.
    settings.pixelWidth = static_cast<std::int64_t>(std::trunc(window.frame.width() * 2) + 160);
    settings.pixelHeight = static_cast<std::int64_t>(std::trunc(window.frame.height() * 2) + 160);
    settings.keepsTransparency = true;
    return settings;
}

QImage Snapshot::toImage(const Bitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return {};
    // Four bytes per pixel with no padding between rows: 1160 by 760 needs 3,526,400 bytes. The
    // check comes before the copy, which would otherwise read past the end of the data.
    const std::size_t needed =
        static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4;
    if (bitmap.rgba.size() < needed) return {};
    QImage image(static_cast<int>(bitmap.width), static_cast<int>(bitmap.height),
                 bitmap.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
    if (image.isNull()) return {};
    const std::size_t row = static_cast<std::size_t>(bitmap.width) * 4;
    for (int y = 0; y < image.height(); ++y) {
        // Copying gives the image its own pixels, so it does not depend on the bitmap's lifetime.
        // Asking for each scan line leaves the row layout of the target to QImage.
        std::memcpy(image.scanLine(y), bitmap.rgba.data() + static_cast<std::size_t>(y) * row, row);
    }
    return image;
}

QImage Snapshot::trimmed(const QImage& image) {
    if (image.isNull()) return image;
    // In this format alpha is the fourth byte of each pixel, whatever format the image came in.
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (pixels.isNull()) return image;
    // The bounds start inside out, so the first visible pixel sets all four. If maxX is still -1
    // after the scan, no pixel was visible.
    int minX = pixels.width(), minY = pixels.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* row = pixels.constScanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            if (row[x * 4 + 3] > 2) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0) return image;
    // The bounds are inclusive, hence the + 1: columns 80 to 1079 make a width of 1000. The crop
    // is taken from the original image, which keeps its format.
    const QImage cropped = image.copy(minX, minY, maxX - minX + 1, maxY - minY + 1);
    return cropped.isNull() ? image : cropped;
}

QCoro::Task<bool> Snapshot::run(Platform& platform, std::filesystem::path directory) {
    co_await sleepFor(platform.app().mainLoop(), kDelaySeconds);
    Console& console = platform.app().console();

    // On-screen windows of applications; the desktop's own are left out.
    Result<CapturableContent> listed =
        co_await completionOf<Result<CapturableContent>>([&platform](auto done) {
            platform.capture().capturableContent(ContentQuery{false, false}, std::move(done));
        });
    if (!listed) {
        console.writeLine(LogLevel::Error, kFailed + listed.error().text);
        co_return false;
    }
    // Refers into listed, which lives in the coroutine's frame and so stays valid across the waits
    // below.
    const std::vector<CapturableWindow>& windows = listed->windows;

    // The settings window must be there; the display settings tool is another program,
    // which need not be open.
    struct Entry {
        std::string name;
        std::string missing;
        std::optional<CapturableWindow> window;
        bool required;
    };
    const Entry entries[] = {
        {"settings", "no settings window", settingsWindow(windows, platform.windowOwnerId()), true},
        {"displays", "no window of the display settings tool",
         displaysWindow(windows, platform.texts().systemSettingsOwner), false},
    };
    // Starts true and can only be lowered, so a later success does not hide an earlier failure.
    bool complete = true;
    for (const auto& [name, missing, window, required] : entries) {
        if (!window) {
            console.writeLine(required ? LogLevel::Error : LogLevel::Info,
                              required ? kFailed + missing : kSucceeded + missing);
            complete = complete && !required;
            continue;
        }
        const ImageSettings settings = settingsFor(*window);
        const CaptureSource source{CaptureSource::Window{window->windowId}};
        Result<std::shared_ptr<Bitmap>> captured =
            co_await completionOf<Result<std::shared_ptr<Bitmap>>>([&platform, source, settings](auto done) {
                platform.capture().captureImage(source, settings, std::move(done));
            });
        // A capture error ends the whole run, so a window later in the list is not tried. A
        // picture that cannot be made, further down, only marks the run incomplete and goes on.
        if (!captured) {
            console.writeLine(LogLevel::Error, kFailed + captured.error().text);
            co_return false;
        }
        const std::shared_ptr<Bitmap>& bitmap = *captured;
        const QImage image = bitmap ? trimmed(toImage(*bitmap)) : QImage();
        const QByteArray png = encodePng(image);
        if (png.isEmpty()) {
            console.writeLine(LogLevel::Error,
                              kFailed + ("the " + name + " window's picture could not be made"));
            complete = false;
            continue;
        }
        // Files written before this failure stay in the directory, although the outcome is false.
        if (const Status written = writeFile(directory / (name + ".png"), png); !written) {
            console.writeLine(LogLevel::Error, kFailed + written.error().text);
            co_return false;
        }
        // The size of the file written, after trimming.
        console.writeLine(LogLevel::Info,
                          kSucceeded + ("wrote " + name + ".png " + std::to_string(image.width()) + "x" +
                                        std::to_string(image.height())));
    }
    co_return complete;
}

}  // namespace vistrel
