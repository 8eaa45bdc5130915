/*
 * Copies each pane's complete frames out of PipeWire's buffers into images that the painting
 * thread can read. A frame passes through take(), which fills the back image, swaps it to the
 * front under the lock, counts it and emits changed(); read() then hands out the front images
 * under the same lock.
 */
#include "platform/gnome/pane_pictures.h"

#include <cstring>

namespace vistrel::gnome {
namespace {

// Qt's formats of 32-bit pixels in memory order on a little-endian machine.
QImage::Format qtFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::BGRx:
            return QImage::Format_RGB32;
        case PixelFormat::BGRA:
            return QImage::Format_ARGB32;
        case PixelFormat::RGBx:
            return QImage::Format_RGBX8888;
        case PixelFormat::RGBA:
            return QImage::Format_RGBA8888;
    }
    return QImage::Format_RGB32;
}

}  // namespace

PanePictures::PanePictures(int panes, QObject* parent) : QObject(parent) {
    for (int i = 0; i < panes; ++i) panes_.push_back(std::make_unique<Pane>());
}

void PanePictures::take(int pane, const PipeWireFrame& frame) {
    if (pane < 0 || pane >= paneCount() || frame.status != FrameStatus::Complete || !frame.pixels) return;
    const QRect whole(QPoint(), frame.size);
    // Clipping to the frame keeps a crop that reaches past its edge from reading outside the
    // buffer.
    const QRect part = frame.crop.isEmpty() ? whole : frame.crop.intersected(whole);
    if (part.isEmpty() || frame.stride < frame.size.width() * 4) return;
    Pane& p = *panes_[static_cast<std::size_t>(pane)];
    const QImage::Format format = qtFormat(frame.format);
    // After a swap the back image is the older front one, so a new size or format reallocates on
    // two frames in a row.
    if (p.back.size() != part.size() || p.back.format() != format) p.back = QImage(part.size(), format);
    const std::size_t rowBytes = static_cast<std::size_t>(part.width()) * 4;
    for (int y = 0; y < part.height(); ++y) {
        // With a crop at 100, 50 and a stride of 7680, the first row starts at 50 * 7680 + 100 * 4
        // = 384400 bytes.
        const std::uint8_t* row = frame.pixels + static_cast<std::size_t>(part.y() + y) * frame.stride +
                                  static_cast<std::size_t>(part.x()) * 4;
        std::memcpy(p.back.scanLine(y), row, rowBytes);
    }
    {
        std::lock_guard hold(lock_);
        std::swap(p.front, p.back);
    }
    p.count.fetch_add(1, std::memory_order_relaxed);
    // Emitted after the lock is released, since a directly connected slot that calls read() would
    // otherwise deadlock.
    emit changed(pane);
}

PipeWireConsumer::FrameHandler PanePictures::handlerFor(int pane) {
    return [this, pane](const PipeWireFrame& frame) { take(pane, frame); };
}

void PanePictures::read(const std::function<void(int, const QImage&)>& use) const {
    // The mutex is not recursive, so `use` must not call read() itself.
    std::lock_guard hold(lock_);
    for (int i = 0; i < paneCount(); ++i) use(i, panes_[static_cast<std::size_t>(i)]->front);
}

quint64 PanePictures::pictures(int pane) const {
    return pane >= 0 && pane < paneCount() ? panes_[static_cast<std::size_t>(pane)]->count.load() : 0;
}

}  // namespace vistrel::gnome
