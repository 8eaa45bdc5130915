#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gnome/pipewire_consumer.h"

namespace vistrel::gnome {

// The newest picture of each pane, taken from its stream's buffers on PipeWire's thread
// and read by the composite's paint on the main thread. Each pane has two images: a
// buffer is copied into the back one without the lock, which is held only to swap it
// with the front one and while the front one is drawn.
class PanePictures : public QObject {
    Q_OBJECT
public:
    explicit PanePictures(int panes, QObject* parent = nullptr);

    int paneCount() const { return static_cast<int>(panes_.size()); }

    // Any thread, one thread per pane: keeps a complete buffer's picture (its crop, when
    // it has one); a buffer without a new picture changes nothing.
    void take(int pane, const PipeWireFrame& frame);
    // A frame handler for `pane`'s consumer.
    PipeWireConsumer::FrameHandler handlerFor(int pane);

    // Main thread: hands each pane's newest picture (null before the first) to `use`,
    // with the lock held.
    void read(const std::function<void(int pane, const QImage& picture)>& use) const;
    // How many pictures `pane` has had.
    quint64 pictures(int pane) const;

signals:
    // A new picture of `pane`, emitted on the thread that took it.
    void changed(int pane);

private:
    struct Pane {
        QImage front;
        QImage back;
        std::atomic<quint64> count{0};
    };
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<Pane>> panes_;
};

}  // namespace vistrel::gnome
