// Painting the preview control: a 20000 x 20000 8-bit tiled image at zoom 1 in a 1000 x 800
// view must read only the tiles under the view, whatever the image's size. Reports the tiles
// the last paint read and the time of a whole paint, of a paint after scrolling by 100 pixels
// (only the uncovered strip is rendered) and of a whole paint at zoom 1/4.
// HALVARN_BENCH_PREVIEW_SIDE sets another side.
#include <benchmark/benchmark.h>

#ifndef HALVARN_NO_UI
#include <QApplication>
#include <cstdlib>
#include <memory>

#include "imaging/tiled_image.h"
#include "imaging/ui/image_control.h"

namespace {

using halvarn::CImageControl;

int32_t Side() {
    const char* side = std::getenv("HALVARN_BENCH_PREVIEW_SIDE");
    return side ? std::max(2000, std::atoi(side)) : 20000;
}

CImageControl* Control() {
    static std::unique_ptr<QApplication> app;
    static std::unique_ptr<CImageControl> control;
    if (!control) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_image_preview";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        control = std::make_unique<CImageControl>();
        control->show();
        control->Initialise("");
        // The frame goes around the view: the view itself is 1000 x 800.
        const halvarn::TImageRect view = control->GetViewArea();
        control->resize(1000 + control->width() - view.Width(), 800 + control->height() - view.Height());
        if (!control->CreateImage(Side(), Side(), 8)) control.reset();
    }
    return control.get();
}

void Report(benchmark::State& state, CImageControl* control) {
    const halvarn::TImageRect view = control->GetViewArea();
    state.counters["view_w"] = view.Width();
    state.counters["view_h"] = view.Height();
    state.counters["tiles_read"] = control->GetImage()->GetLastDrawTileCount();
    state.counters["tiles_in_image"] = static_cast<double>(control->GetImage()->GetFile().GetTileCount());
}

void BM_PaintWholeView(benchmark::State& state) {
    CImageControl* control = Control();
    if (!control) return state.SkipWithError("the image could not be made");
    control->SetZoom(static_cast<double>(state.range(0)) / 4.0);
    control->ScrollTo(Side() / 2, Side() / 2, true, false, true);
    for (auto _ : state) {
        control->Redraw(0);
        benchmark::DoNotOptimize(control->grab());
    }
    Report(state, control);
}

void BM_PaintAfterScroll(benchmark::State& state) {
    CImageControl* control = Control();
    if (!control) return state.SkipWithError("the image could not be made");
    control->SetZoom(1.0);
    control->ScrollTo(Side() / 4, Side() / 4, true, false, true);
    control->grab();
    int step = 0;
    for (auto _ : state) {
        control->ScrollTo(control->GetScrollPosition().x() + ((++step % 40) < 20 ? 100 : -100),
                          control->GetScrollPosition().y(), false, false, true);
        benchmark::DoNotOptimize(control->grab());
    }
    Report(state, control);
}

BENCHMARK(BM_PaintWholeView)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintAfterScroll)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
