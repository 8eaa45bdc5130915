// A compositor surface on a monitor of a private GNOME session, in a process of its own
// as the application makes it, for the tests to read back through a screen cast.
//   gnome_surface_runner <connector> [<x>,<y>]
// With a place, the desktop's layout is taken to put the monitor there, whatever mutter
// says, as a layout read before mutter moved the monitor does.
// The surface shows four layers side by side, a quarter of the monitor each: three
// blue ones and a picture (orange left half, green right half) magnified. Prints "shown <x> <y> <width>
// <height>" once mutter shows it, and "lost <why>" should it not be kept. Lines on its input, each answered
// with "ok":
//   "open"   a thread begins a batch and turns the first layer red, leaving it open;
//   "other"  another thread turns the third layer green in a batch of its own;
//   "close"  the first thread turns the second layer red too and commits;
//   "hide"   the picture's layer is hidden;
//   "stream <n>"  the picture's layer shows n pictures one after the other, each in a
//            file of its own as a stream's buffer is, red and green in turn, ending red;
//   "given"  answered "given <k>" instead: how many of those pictures were let go.

#include <sys/mman.h>

#include <QGuiApplication>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "input_lines.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/frame_picture.h"
#include "platform/gnome/gnome_window_services.h"

namespace {

using namespace vistrel;

// The monitor's place and mode as mutter tells them; nothing else is asked of it here.
class MutterDisplays : public DisplayServices {
public:
    MutterDisplays(gnome::DisplayConfig& config, QString connector, std::optional<QPoint> place)
        : config_(config), connector_(std::move(connector)), place_(place) {}

    Rect bounds(DisplayId) override {
        const auto state = config_.currentState();
        QRect r = state ? state->geometryOf(connector_) : QRect();
        if (place_) r = QRect(*place_, r.isEmpty() ? QSize(2560, 1440) : r.size());
        return Rect(r.x(), r.y(), r.width(), r.height());
    }
    std::optional<DisplayMode> currentMode(DisplayId) override {
        const auto state = config_.currentState();
        const auto* s = (state ? &*state : nullptr);
        const gnome::Monitor* m = s ? s->monitor(connector_) : nullptr;
        if (!m || !m->currentMode()) return std::nullopt;
        const auto& mode = *m->currentMode();
        return DisplayMode{0, mode.width, mode.height, mode.width, mode.height, mode.refreshRate};
    }
    std::optional<SplitRefusal> splitRefusal() override { return std::nullopt; }
    std::vector<DisplayId> onlineDisplays() override { return {1}; }
    bool isPaneDisplay(DisplayId) override { return false; }
    DisplayId mirrorsDisplay(DisplayId) override { return 0; }
    Size screenSizeMM(DisplayId) override { return {}; }
    std::optional<std::vector<DisplayMode>> allModes(DisplayId) override { return std::nullopt; }
    Result<SplitKind> arrange(const Arrangement&) override {
        return Error("no arrangements here", Error::Kind::Unavailable);
    }
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor&) override {
        return nullptr;
    }
    std::vector<Screen> screens() override { return {}; }

private:
    gnome::DisplayConfig& config_;
    QString connector_;
    std::optional<QPoint> place_;
};

// A thread that holds a batch of layer changes open until told to commit it.
class BatchThread {
public:
    BatchThread(WindowServices& windows, std::function<void()> first, std::function<void()> last)
        : thread_([this, &windows, first = std::move(first), last = std::move(last)] {
              windows.beginLayerChanges();
              first();
              {
                  std::unique_lock lock(mutex_);
                  opened_ = true;
                  changed_.notify_all();
                  changed_.wait(lock, [this] { return closing_; });
              }
              last();
              windows.commitLayerChanges();
              windows.paintNow();
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return opened_; });
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool opened_ = false, closing_ = false;
    std::thread thread_;
};

Color rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

// A picture of one colour in a file of its own, held as a stream's buffer is: `given`
// counts it when the last holder lets it go.
std::shared_ptr<Surface> sharedPicture(QRgb colour, std::atomic<int>& given) {
    constexpr int kWidth = 64, kHeight = 4, kStride = kWidth * 4;
    constexpr std::size_t kSize = static_cast<std::size_t>(kStride) * kHeight;
    const int fd = memfd_create("surface-runner-picture", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kSize) != 0) return nullptr;
    void* bytes = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto memory = std::make_shared<const gnome::SharedMemory>(fd, kSize);
    if (bytes == MAP_FAILED) return nullptr;
    QImage image(static_cast<uchar*>(bytes), kWidth, kHeight, kStride, QImage::Format_RGB32);
    image.fill(colour);
    std::shared_ptr<const void> keep(bytes, [&given](const void* p) {
        munmap(const_cast<void*>(p), kSize);
        ++given;
    });
    return std::make_shared<gnome::FramePicture>(image, std::move(keep), gnome::SharedPicture{memory, 0});
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <connector>\n", argv[0]);
        return 2;
    }
    const QString connector = QString::fromUtf8(argv[1]);
    std::optional<QPoint> place;
    if (argc > 2) {
        const QStringList xy = QString::fromUtf8(argv[2]).split(QLatin1Char(','));
        if (xy.size() == 2) place = QPoint(xy[0].toInt(), xy[1].toInt());
    }
    gnome::DisplayConfig config(QDBusConnection::sessionBus());
    MutterDisplays displays(config, connector, place);
    gnome::GnomeWindowServices windows(displays, [connector](DisplayId) { return connector; });
    windows.setSurfaceLost([](const std::string& why) {
        std::printf("lost %s\n", why.c_str());
        std::fflush(stdout);
    });

    auto made = windows.createSurface(1, Color::black());
    if (!made) {
        std::fprintf(stderr, "no surface: %s\n", made.error().text.c_str());
        return 1;
    }
    auto surface = std::move(*made);
    const Rect bounds = displays.bounds(1);
    const double quarter = bounds.width() / 4;
    std::vector<std::shared_ptr<Layer>> layers;
    for (int i = 0; i < 4; ++i) {
        auto layer = windows.createLayer();
        layer->setFrame(Rect(i * quarter, 0, quarter, bounds.height()));
        layer->setBackgroundColor(rgb(0x20, 0x40, 0xff));
        surface->rootLayer()->addSublayer(layer);
        layers.push_back(std::move(layer));
    }
    // Wide enough that the compositor's filter blends only next to the halves' border.
    QImage picture(64, 1, QImage::Format_RGB32);
    for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, 0, x < picture.width() / 2 ? qRgb(0xff, 0x80, 0x00) : qRgb(0x00, 0xc0, 0x40));
    layers[3]->setContents(std::shared_ptr<Surface>(std::make_shared<gnome::FramePicture>(picture)));

    QTimer shown;
    auto& shownPicture = dynamic_cast<gnome::GnomeSurface&>(*surface).picture();
    QObject::connect(&shown, &QTimer::timeout, [&] {
        if (const auto at = shownPicture.shown(); at && shownPicture.commits() > 0) {
            shown.stop();
            std::printf("shown %d %d %d %d\n", at->x(), at->y(), at->width(), at->height());
            std::fflush(stdout);
        }
    });
    shown.start(20);

    std::unique_ptr<BatchThread> batch;
    std::atomic<int> given{0};
    auto input = vistrel::testing::readInputLines([&](const QString& line) {
        if (line == QLatin1String("open")) {
            batch = std::make_unique<BatchThread>(
                windows, [&] { layers[0]->setBackgroundColor(rgb(0xff, 0, 0)); },
                [&] { layers[1]->setBackgroundColor(rgb(0xff, 0, 0)); });
        } else if (line == QLatin1String("other")) {
            std::thread([&] {
                windows.beginLayerChanges();
                layers[2]->setBackgroundColor(rgb(0, 0xff, 0));
                windows.commitLayerChanges();
                windows.paintNow();
            }).join();
        } else if (line == QLatin1String("close") && batch) {
            batch->close();
            batch.reset();
        } else if (line == QLatin1String("hide")) {
            layers[3]->setHidden(true);
        } else if (line.startsWith(QLatin1String("stream "))) {
            const int count = line.mid(7).toInt();
            for (int i = 0; i < count; ++i) {
                const bool last = (count - 1 - i) % 2 == 0;
                layers[3]->setContents(sharedPicture(last ? qRgb(0xff, 0, 0) : qRgb(0, 0xff, 0), given));
                windows.paintNow();
            }
        } else if (line == QLatin1String("given")) {
            std::printf("given %d\n", given.load());
            std::fflush(stdout);
            return;
        }
        std::printf("ok\n");
        std::fflush(stdout);
    });
    return app.exec();
}
