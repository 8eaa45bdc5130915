#pragma once

#include <QImage>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/capture_service.h"
#include "platform/gnome/pipewire_consumer.h"

namespace vistrel::gnome {

// Where in a file a picture lies, for another process to map it.
struct SharedPicture {
    std::shared_ptr<const SharedMemory> memory;
    std::size_t offset = 0;  // of the picture's first pixel
};

// One picture of a pane's stream, as mutter sent it: BGRx, which is Qt's RGB32 on a
// little-endian machine, at the pane's pixel size. Layers paint the image as it is.
// The image may be mutter's own buffer, read in place: `keep` then holds that buffer
// (mapped, and away from mutter) for as long as the picture lives, and `shared` says
// where in the buffer's file the image lies, for the compositor to show it from there.
class FramePicture final : public Surface {
public:
    using Shared = SharedPicture;
    explicit FramePicture(QImage image, std::shared_ptr<const void> keep = nullptr, Shared shared = {})
        : image_(std::move(image)), keep_(std::move(keep)), shared_(std::move(shared)) {}
    std::int64_t width() const override { return image_.width(); }
    std::int64_t height() const override { return image_.height(); }
    const QImage& image() const { return image_; }
    // Where the image lies in a file; no memory when it lies in this process's alone.
    const Shared& shared() const { return shared_; }
    // For the stream that fills it, while nothing else holds the picture.
    QImage& image() { return image_; }

private:
    QImage image_;
    std::shared_ptr<const void> keep_;
    Shared shared_;
};

// A frame's picture for the capture port: the picture itself, and its pixels read in
// place.
class FramePicturePixels final : public FramePixels {
public:
    explicit FramePicturePixels(std::shared_ptr<FramePicture> picture) : picture_(std::move(picture)) {}
    std::shared_ptr<Surface> surface() override { return picture_; }
    bool readPixels(
        const std::function<void(const std::uint8_t* rows, std::size_t bytesPerRow)>& read) override {
        const QImage& image = picture_->image();
        if (image.isNull()) return false;
        read(image.constBits(), static_cast<std::size_t>(image.bytesPerLine()));
        return true;
    }

private:
    std::shared_ptr<FramePicture> picture_;
};

}  // namespace vistrel::gnome
