#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/layer_batch.h"
#include "platform/window_services.h"
#include "platform/x11/composite/x11_surface.h"
#include "platform/x11/connection.h"

namespace vistrel {

class LayerRenderer;

// Paints of the layers' changes; batches follow LayerBatch.
namespace layer_transaction {
// Asks every window with committed changes to paint them soon (on its painter thread).
void requestPaints();
// Paints every window's pending changes now, on the calling thread.
void flushPaints();
}  // namespace layer_transaction

// A layer of the X11 layer tree. All layers share one lock, so a tree is read whole
// and consistent by the painter. Changes mark the covered part of the window dirty;
// the painter composites only dirty parts.
class X11Layer : public Layer, public std::enable_shared_from_this<X11Layer> {
public:
    ~X11Layer() override;
    void setFrame(Rect frame) override;
    Rect frame() const override;
    void setFilter(LayerFilter filter) override;
    void setBackgroundColor(Color color) override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    void setContents(LayerContents contents) override;
    void addSublayer(const std::shared_ptr<Layer>& layer) override;
    void removeFromSuperlayer() override;

    // The root layer of a surface: the renderer paints the tree below it.
    void attachRenderer(const std::shared_ptr<LayerRenderer>& renderer);
    void detachRenderer();

private:
    friend class LayerRenderer;
    // Tree lock held for all of these.
    std::shared_ptr<LayerRenderer> invalidateOwnFrame();
    std::shared_ptr<LayerRenderer> invalidateChildRect(Rect rectInOwnSpace);
    void removeLocked();
    // Marks the parts of the frame showing `changed` (parts of the contents' source
    // `region`) for painting.
    std::shared_ptr<LayerRenderer> sourceChangedLocked(const PixelRect& region,
                                                       const std::vector<PixelRect>& changed);
    void changed(const std::shared_ptr<LayerRenderer>& renderer);

    Rect frame_;
    LayerFilter filter_ = LayerFilter::Linear;
    std::optional<Color> background_;
    bool hidden_ = false;
    LayerContents contents_;
    X11Layer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<X11Layer>> sublayers_;
    std::weak_ptr<LayerRenderer> renderer_;
    // Parts of the contents' source region (root coordinates) not yet copied into the
    // painter's staging picture; `stagingReset` asks for all of it.
    std::vector<PixelRect> staleSource_;
    bool stagingReset_ = true;
};

// Paints one window's layer tree with Render into a back buffer and copies the dirty
// parts to the window. Pane contents are scaled straight from the root window
// (including inferiors); the few pixels along a layer's edges, whose filter would
// reach past the pane into its neighbours, come from a staging picture per layer that
// holds the pane's edge bands and pads beyond them.
class LayerRenderer : public std::enable_shared_from_this<LayerRenderer> {
public:
    // `connection` is the one that made `window`.
    LayerRenderer(std::shared_ptr<x11::Connection> connection, xcb_window_t window, std::int32_t width,
                  std::int32_t height);
    ~LayerRenderer();

    void start();
    // Frees the server resources; painting does nothing afterwards.
    void shutdown();
    void resize(std::int32_t width, std::int32_t height);
    // Marks a part of the window dirty: `rect` in the window's layer space (points,
    // origin top-left, y downwards). Tree lock held.
    void addDirtyLocked(Rect rect);
    // Marks a part dirty in window pixels (y downwards), e.g. after exposure.
    void addDirtyPixels(PixelRect rect);
    void addDirtyPixelsLocked(PixelRect rect);
    bool hasDirtyLocked() const { return !dirty_.empty(); }
    void requestPaint();
    // Paints the dirty parts now; serialised with the painter thread. With `wait`, returns
    // once the server has carried the paint out.
    void paint(bool wait = false);

    void setRoot(X11Layer* root) { root_ = root; }

private:
    struct DrawItem {
        X11Layer* key = nullptr;
        PixelRect rect;
        std::optional<Color> background;
        std::shared_ptr<X11Surface> surface;
        std::vector<PixelRect> stale;
        bool reset = false;
        std::shared_ptr<const Bitmap> bitmap;
        LayerFilter filter = LayerFilter::Linear;
    };
    // Copies of the source bands a scaled layer's edge pixels sample (top, bottom, left,
    // right), each padded beyond its edges, so no sample reaches outside the layer's
    // region.
    struct Staging {
        struct Band {
            xcb_pixmap_t pixmap = 0;
            xcb_render_picture_t picture = 0;
            PixelRect rect;  // in root coordinates
        };
        Band bands[4];
        PixelRect region;
        struct {
            std::int32_t x = 0, y = 0;
        } edges;  // output pixels along each side drawn from the bands
        bool used = false;
    };
    struct Upload {
        std::weak_ptr<const Bitmap> bitmap;
        xcb_pixmap_t pixmap = 0;
        xcb_render_picture_t picture = 0;
        bool used = false;
    };

    void collectLocked(X11Layer& layer, double ox, double oy, std::vector<DrawItem>& items);
    PixelRect toPixels(Rect r) const;
    // A back buffer of at least `width` x `height`, made or grown as needed.
    void ensureBackBuffer(std::int32_t width, std::int32_t height);
    void freeBackBuffer();
    // Where a paint draws: the window, or the back buffer, whose top-left corner stands
    // for the window's pixel (x, y).
    struct Target {
        xcb_drawable_t drawable;
        xcb_render_picture_t picture;
        std::int32_t x = 0, y = 0;
    };
    // Copies what changed in a scaled layer's source into its staging bands.
    void updateStaging(DrawItem& item);
    // Paints the parts `areas` of a surface layer into `target`.
    void drawSurface(const DrawItem& item, const std::vector<PixelRect>& areas, Target target);
    // Composes the parts `dirty` of the whole tree in the back buffer and copies them to
    // the window, a piece of the buffer's size at a time.
    void paintBuffered(std::vector<DrawItem>& items, const std::vector<PixelRect>& dirty);
    // The same for parts that lie within one back buffer's size of `target`'s corner.
    void composeInBackBuffer(std::vector<DrawItem>& items, const std::vector<PixelRect>& dirty,
                             Target target);
    void freeStaging(const Staging& staging);
    void drawBitmap(DrawItem& item, Target target);
    void setScale(xcb_render_picture_t picture, double sx, double sy, double tx, double ty,
                  LayerFilter filter);
    void run();

    std::shared_ptr<x11::Connection> connection_;
    x11::Connection& x_;
    xcb_connection_t* c_;
    // The services that make renderers have checked that the server has them.
    x11::RenderFormats formats_;
    xcb_window_t window_;
    std::int32_t width_, height_;
    X11Layer* root_ = nullptr;      // tree lock
    std::vector<PixelRect> dirty_;  // tree lock; window pixels

    std::mutex paintMutex_;
    bool closed_ = false;
    // The back buffer holds only what is composed of several layers (the cursor and the
    // marker over a pane; the rest goes straight to the window): it is the size of the
    // largest such part, up to kBackBufferSide square, not of the window.
    static constexpr std::int32_t kBackBufferSide = 512;
    xcb_pixmap_t back_ = 0;
    xcb_render_picture_t backPicture_ = 0;
    std::int32_t backWidth_ = 0, backHeight_ = 0;
    xcb_render_picture_t windowPicture_ = 0;
    xcb_render_picture_t rootPicture_ = 0;  // the screen, including inferiors
    xcb_gcontext_t copyGc_ = 0;
    xcb_gcontext_t inferiorsGc_ = 0;
    std::map<X11Layer*, Staging> staging_;
    std::map<const Bitmap*, Upload> uploads_;
    std::optional<xcb_get_input_focus_cookie_t> pending_;

    std::mutex requestMutex_;
    std::condition_variable requested_;
    bool paintRequested_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrel
