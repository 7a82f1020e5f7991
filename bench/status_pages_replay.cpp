// Replay throughput of a link's lower chain with the reception status windows open and polled
// (Arg: the poll interval in ms; 0 = no windows), to show that watching the chain does not
// slow it. The stream is a recorded or forged file named by HALVARN_REPLAY_STREAM, e.g.
//   build/tests/pipeline/halvarn_forge_stream /tmp/goes.bin 300 goes 0
//   HALVARN_REPLAY_STREAM=/tmp/goes.bin build/bench/bench_status_pages_replay
// HALVARN_REPLAY_LINK names the link (goes-lrit by default).
#include <benchmark/benchmark.h>

#ifdef HALVARN_BENCH_UI
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_folder.h"
#include "pipeline/ui/ccsds_reception_view.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "transport/ccsds_transport_layer_status.h"
#include "transport/ui/transport_layer_status_dlg.h"
#include "watched_chain.h"

namespace {

using namespace halvarn;

QApplication* App() {
    static int argc = 1;
    static char name[] = "bench_status_pages_replay";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A registry store and working folder of the benchmark's own.
struct Place {
    bench::BenchFolder made;
    std::string folder = made.Path().string();
    Place() {
        setenv("HALVARN_REGISTRY", (folder + "/registry").c_str(), 1);
    }
};

void BM_ReplayWithStatusPages(benchmark::State& state) {
    const char* stream = std::getenv("HALVARN_REPLAY_STREAM");
    if (!stream || !std::filesystem::exists(stream)) {
        state.SkipWithError("set HALVARN_REPLAY_STREAM to a stream file");
        return;
    }
    const char* link = std::getenv("HALVARN_REPLAY_LINK");
    const int pollMs = static_cast<int>(state.range(0));
    App();
    Place place;
    uint64_t bytes = std::filesystem::file_size(stream);
    for (auto _ : state) {
        test::WatchedChain chain(link ? link : "goes-lrit", stream, place.folder);
        CDataLinkLayerStatusDlg reception;
        CTransportLayerStatusDlg acquisition;
        CCCSDSReceptionView page;
        CCCSDSTransportLayerStatus transport;
        if (pollMs > 0) {
            reception.Create();
            reception.show();
            acquisition.Create();
            acquisition.show();
            page.show();
            page.SetStatusSource(
                [&](CLayerStatus* s, bool only, bool* changed) { return chain.ReadDataLinkStatus(s, only, changed); });
            page.SetDataLinkStatusPage(&reception);
        }
        auto poll = [&] {
            page.RefreshStatus(false);
            chain.Transport()->GetStatusIfChanged(&transport, true);
            acquisition.ShowStatus(&transport, true);
            QCoreApplication::processEvents();
        };
        if (!chain.Start()) {
            state.SkipWithError("the chain did not start");
            return;
        }
        double seconds = 0;
        if (!chain.RunToEnd(poll, pollMs, &seconds)) {
            state.SkipWithError("the end of data did not reach the transport layer");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReplayWithStatusPages)->Arg(0)->Arg(500)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
#endif
