#pragma once
// What an ingester page shows of its ingester's state: the seven answers it asks the
// ingester, the buttons they enable, the state text and the tab image; and the bounded stop
// a page runs when it goes. Kept free of windows so that tests drive it directly.
#include <memory>
#include <string>

namespace halvarn {

class CIngester;

struct IngesterStateAnswers {
    bool starting = false, running = false, pausing = false, paused = false, resuming = false, stopping = false,
         stopped = true;
    bool operator==(const IngesterStateAnswers&) const = default;
};

struct IngesterButtons {
    bool start = false, stop = false, pause = false, resume = false;
    bool operator==(const IngesterButtons&) const = default;
};

// Without an ingester every answer is false but stopped.
IngesterStateAnswers AskIngesterState(CIngester* ingester);
IngesterButtons ButtonsFor(const IngesterStateAnswers& state, bool locked);
// "Not ingesting", "Ingesting" or "Paused"; empty when the shown text stays (a transition
// such as "Starting..." set by the command).
std::string StateTextFor(const IngesterStateAnswers& state);
// 0 stopped, 1 starting or in transition; while running and not paused the images 2 to 5
// follow each other from the last one, or 6 to 9 (the same in red) while an output job waits for
// its storage.
int NextTabImage(const IngesterStateAnswers& state, int lastImage, bool jobWaiting = false);

// Stops the ingester layer by layer, waiting at most timeoutMs in all (running the layer
// framework's message pump between polls when pump is set); each layer still running then is
// logged. True when every layer stopped.
bool StopIngesterBounded(CIngester& ingester, int timeoutMs, bool pump = true);
// Deletes an ingester: at once when its layers are stopped, otherwise on a thread of its own
// (the layers' threads are joined there, not on the caller's).
void ReleaseIngester(std::unique_ptr<CIngester> ingester);
// At exit: waits up to timeoutMs for ingesters released to their own threads; false when
// some were still being deleted.
bool WaitForReleasedIngesters(int timeoutMs);

}  // namespace halvarn
