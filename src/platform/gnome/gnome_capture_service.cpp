/*
 * Offers mutter's displays as capture sources and builds a stream for a chosen one. A pane display
 * already has a running stream, so its capture only joins that stream's FrameDelivery; another
 * monitor gets a screen cast session, a consumer and a delivery of its own. createStream picks
 * between the two and turns a region from points into pixels; nothing is captured until the
 * returned stream is started. Windows and single images are answered with an error.
 */
#include "platform/gnome/gnome_capture_service.h"

#include <cmath>

#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/pipewire_consumer.h"

namespace vistrel::gnome {

// A receiver of a pane display's own stream.
class GnomeCaptureService::PaneStreamCapture final : public CaptureStream {
public:
    PaneStreamCapture(std::shared_ptr<FrameDelivery> frames, std::optional<QRect> region,
                      std::weak_ptr<StreamReceiver> receiver, std::shared_ptr<SerialQueue> queue,
                      int buffered)
        : frames_(std::move(frames)),
          region_(region),
          receiver_(std::move(receiver)),
          queue_(std::move(queue)),
          buffered_(buffered) {}
    // A stream dropped without stop() still has to leave the delivery, which is shared and can
    // live on.
    ~PaneStreamCapture() override {
        if (id_) frames_->remove(id_);
    }
    void start(std::function<void(Status)> completion) override {
        // A second start keeps the first registration; adding again would deliver each frame twice
        // and lose the first number.
        if (!id_) id_ = frames_->add(receiver_, queue_, buffered_, region_);
        completion(Status());
    }
    void stop(std::function<void(Status)> completion) override {
        if (id_) frames_->remove(id_);
        // Back to "not added", so that the stream can be started again and the destructor has
        // nothing left to remove.
        id_ = 0;
        completion(Status());
    }

private:
    std::shared_ptr<FrameDelivery> frames_;
    std::optional<QRect> region_;
    std::weak_ptr<StreamReceiver> receiver_;
    std::shared_ptr<SerialQueue> queue_;
    int buffered_;
    std::uint64_t id_ = 0;
};

// A monitor cast in a screen cast session of its own. Main thread.
class GnomeCaptureService::MonitorCapture final : public QObject, public CaptureStream {
public:
    MonitorCapture(QDBusConnection bus, QString connector, std::optional<QRect> region,
                   std::weak_ptr<StreamReceiver> receiver, std::shared_ptr<SerialQueue> queue, int buffered,
                   int framesPerSecond)
        : bus_(std::move(bus)),
          connector_(std::move(connector)),
          region_(region),
          receiver_(std::move(receiver)),
          queue_(std::move(queue)),
          buffered_(buffered),
          framesPerSecond_(framesPerSecond),
          frames_(std::make_shared<FrameDelivery>()) {}
    ~MonitorCapture() override { end(); }

    // Sets up session, stream, receiver and signal handler, then starts the session. Failures on
    // the way are reported before this returns; success is reported later, from the handler, once
    // the consumer is connected to the node.
    void start(std::function<void(Status)> completion) override {
        // Captures by reference, which holds only because it is called before start returns. The
        // signal handler below runs later and therefore copies `completion`.
        const auto fail = [&](const QString& why) {
            end();
            completion(Error{why.toStdString()});
        };
        auto created = ScreenCastSession::create(bus_);
        if (!created) return fail(textOf(created.error()));
        session_ = std::move(*created);
        auto stream = session_->recordMonitor(connector_, CursorMode::Embedded);
        if (!stream) return fail(textOf(stream.error()));
        ScreenCastStream* cast = *stream;
        // The receiver is in place before a consumer exists, so it does not miss the first frame.
        // Its number is not kept, as this delivery has one receiver and end() clears them all.
        frames_->add(receiver_, queue_, buffered_, region_);
        // The node comes after the start, as a signal; the consumer connects then.
        connect(cast, &ScreenCastStream::pipeWireStreamAdded, this, [this, completion](quint32 node) {
            // One consumer is enough: a further node signal must not replace it or report
            // completion again.
            if (consumer_) return;
            consumer_ = std::make_unique<PipeWireConsumer>(
                [frames = frames_](const PipeWireFrame& frame) { frames->take(frame); });
            // A failure after the start reaches the receiver as streamEnded, since `completion`
            // belongs to the start alone.
            connect(consumer_.get(), &PipeWireConsumer::failed, this, [this](const QString& why) {
                frames_->end(Error{"the monitor's stream ended: " + why.toStdString()});
            });
            if (Status done = consumer_->connectTo(node, {std::nullopt, framesPerSecond_}); !done) {
                end();
                completion(Error{done.error().text});
                return;
            }
            completion(Status());
        });
        // Started last, with the handler already connected, so the node's signal cannot come
        // before anyone listens.
        if (const Status done = session_->start(); !done) return fail(textOf(done.error()));
    }
    void stop(std::function<void(Status)> completion) override {
        end();
        completion(Status());
    }

private:
    // Receivers go first, so a frame taken while the consumer is being torn down finds nobody to
    // deliver to. The session is stopped after its consumer is gone. Each step copes with having
    // run before, as happens when stop() is followed by the destructor.
    void end() {
        frames_->clear();
        consumer_.reset();
        if (session_) session_->stop();
        session_.reset();
    }

    QDBusConnection bus_;
    QString connector_;
    std::optional<QRect> region_;
    std::weak_ptr<StreamReceiver> receiver_;
    std::shared_ptr<SerialQueue> queue_;
    int buffered_;
    int framesPerSecond_;
    // Shared with the consumer's callback, which holds the delivery rather than this object.
    std::shared_ptr<FrameDelivery> frames_;
    std::unique_ptr<ScreenCastSession> session_;
    std::unique_ptr<PipeWireConsumer> consumer_;
};

GnomeCaptureService::GnomeCaptureService(QDBusConnection bus, GnomeDisplayServices& displays)
    : bus_(std::move(bus)), displays_(displays) {}

GnomeCaptureService::~GnomeCaptureService() = default;

// Ignores the query and lists displays only, calling `completion` before it returns. A pane
// display without frames is skipped because createStream would refuse it.
void GnomeCaptureService::capturableContent(const ContentQuery&,
                                            std::function<void(Result<CapturableContent>)> completion) {
    CapturableContent content;
    for (const DisplayId display : displays_.onlineDisplays()) {
        // A pane display counts once its stream runs.
        if (displays_.isPaneDisplay(display) && !displays_.framesOf(display)) continue;
        content.displays.push_back({display, displays_.bounds(display)});
    }
    completion(std::move(content));
}

Result<std::shared_ptr<CaptureStream>> GnomeCaptureService::createStream(
    const CaptureSource& source, const StreamSettings& settings, std::weak_ptr<StreamReceiver> receiver,
    std::shared_ptr<SerialQueue> queue) {
    // Null when the source holds something other than a display.
    const auto* display = std::get_if<CaptureSource::Display>(&source.content);
    if (!display) {
        return Error{"mutter without GNOME Shell lets no application capture a window alone"};
    }
    // The stream has the display's pixels; a region is in its points.
    std::optional<QRect> region;
    if (display->region) {
        const auto mode = displays_.currentMode(display->display);
        // Pixels per point, taken from the widths and used for both axes: 1920 pixels over 1280
        // points give 1.5. An unknown mode or a zero width counts as 1, which also avoids dividing
        // by zero.
        const double scale =
            mode && mode->width > 0 ? static_cast<double>(mode->pixelWidth) / mode->width : 1;
        const Rect& r = *display->region;
        // The corner is rounded down and the size up: at 1.5, x 11 becomes 16.5 and then 16, and a
        // width of 101 becomes 151.5 and then 152.
        region = QRect(
            static_cast<int>(std::floor(r.minX() * scale)), static_cast<int>(std::floor(r.minY() * scale)),
            static_cast<int>(std::ceil(r.width() * scale)), static_cast<int>(std::ceil(r.height() * scale)));
    }
    if (displays_.isPaneDisplay(display->display)) {
        auto frames = displays_.framesOf(display->display);
        // The stream can have stopped since the display was listed, so this is checked again here.
        if (!frames) return Error{"the pane display's stream does not run"};
        // The pane's own stream has the pane's size and rate already.
        return std::shared_ptr<CaptureStream>(std::make_shared<PaneStreamCapture>(
            std::move(frames), region, std::move(receiver), std::move(queue), settings.bufferedFrames));
    }
    const QString connector = displays_.connectorOf(display->display);
    // An empty name stands for a display that has no connector, for instance one unplugged after
    // it was listed.
    if (connector.isEmpty()) return Error{"mutter shows no such monitor"};
    return std::shared_ptr<CaptureStream>(
        std::make_shared<MonitorCapture>(bus_, connector, region, std::move(receiver), std::move(queue),
                                         settings.bufferedFrames, settings.framesPerSecond));
}

// Fails at once, through `completion`, whatever the source.
void GnomeCaptureService::captureImage(const CaptureSource&, const ImageSettings&,
                                       std::function<void(Result<std::shared_ptr<Bitmap>>)> completion) {
    completion(Error{"mutter takes no single pictures of the screen for applications here"});
}

}  // namespace vistrel::gnome
