#pragma once

#include <QDBusConnection>
#include <QObject>
#include <memory>

#include "platform/capture_service.h"
#include "platform/gnome/gnome_display_services.h"

namespace vistrel::gnome {

// The capture port over the streams mutter casts.
//
// A pane display is captured from its own stream, the one whose consumer makes the
// virtual monitor: the pane's frames go to the receiver as they come, with the pointer
// drawn into them by mutter. A monitor of the desktop's (the physical one) is captured
// with a RecordMonitor stream of a screen cast session of its own, cut to the region
// asked for.
//
// Windows: mutter without GNOME Shell lists no windows to clients and casts none by
// itself, so no windows are listed and no window is captured; nor are single images
// taken.
class GnomeCaptureService final : public QObject, public CaptureService {
    Q_OBJECT
public:
    GnomeCaptureService(QDBusConnection bus, GnomeDisplayServices& displays);
    ~GnomeCaptureService() override;

    void capturableContent(const ContentQuery& query,
                           std::function<void(Result<CapturableContent>)> completion) override;
    Result<std::shared_ptr<CaptureStream>> createStream(const CaptureSource& source,
                                                        const StreamSettings& settings,
                                                        std::weak_ptr<StreamReceiver> receiver,
                                                        std::shared_ptr<SerialQueue> queue) override;
    void captureImage(const CaptureSource& source, const ImageSettings& settings,
                      std::function<void(Result<std::shared_ptr<Bitmap>>)> completion) override;
    bool canEmbedCursor() override { return true; }

private:
    class PaneStreamCapture;
    class MonitorCapture;

    QDBusConnection bus_;
    GnomeDisplayServices& displays_;
};

}  // namespace vistrel::gnome
