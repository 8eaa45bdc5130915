// The GNOME compositor surface's painter on its own, without mutter: one pane's new
// picture painted into a 5120 x 1440 surface, as the surface's window does at each
// frame of a pane in motion.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "platform/gnome/frame_picture.h"
#include "platform/gnome/gnome_layer.h"

namespace vistrel::gnome {
namespace {

struct Split {
    // `panes` pictures of `picture` pixels side by side across the surface.
    Split(int panes, QSize picture) : target(5120, 1440, QImage::Format_RGB32) {
        root->setFrame(Rect(0, 0, 5120, 1440));
        root->setBackgroundColor(Color::black());
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const double width = 5120.0 / panes;
        for (int i = 0; i < panes; ++i) {
            auto layer = std::make_shared<GnomeLayer>();
            layer->setFrame(Rect(i * width, 0, width, 1440));
            layer->setBackgroundColor(Color::black());
            layer->setFilter(LayerFilter::Linear);
            layer->setContents(std::shared_ptr<Surface>(std::make_shared<FramePicture>(image)));
            root->addSublayer(layer);
        }
        firstPane = QRect(0, 0, static_cast<int>(width), 1440);
    }
    void paintFirstPane() {
        QPainter painter(&target);
        paintLayerTree(painter, *root, firstPane);
    }

    std::shared_ptr<GnomeLayer> root = std::make_shared<GnomeLayer>();
    QImage target;
    QRect firstPane;
};

void BM_OnePanesPicture(benchmark::State& state, int panes, QSize picture) {
    Split split(panes, picture);
    for (auto _ : state) split.paintFirstPane();
    state.counters["pixels/s"] = benchmark::Counter(
        static_cast<double>(split.firstPane.width()) * split.firstPane.height() * state.iterations(),
        benchmark::Counter::kIsRate);
}
// Two panes at the monitor's own pixels: a copy.
BENCHMARK_CAPTURE(BM_OnePanesPicture, two_panes_1to1, 2, QSize(2560, 1440))->Unit(benchmark::kMillisecond);
// Three scaled panes (a larger "looks like" size): smoothly shrunk.
BENCHMARK_CAPTURE(BM_OnePanesPicture, three_panes_shrunk, 3, QSize(2276, 1920))
    ->Unit(benchmark::kMillisecond);
// Three panes of fewer pixels than they cover: smoothly magnified.
BENCHMARK_CAPTURE(BM_OnePanesPicture, three_panes_magnified, 3, QSize(1365, 1152))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vistrel::gnome

BENCHMARK_MAIN();
