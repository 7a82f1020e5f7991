#pragma once
// The fourteen kinds of ingester, each named by an ingester id: display names, the order in
// which the ids are shown, and the factory of each id's ingester with its chain of layers.
// The same ids key the enabled-ingesters settings and the main window's tabs.
#include <memory>
#include <string>

namespace halvarn {

class CIngester;

// "(unknown ingester)" for ids without an ingester (4, 6 to 9 and anything else).
std::string GetIngesterName(int id);
int GetFirstIngesterId();
// The id after id in display order; 0 after the last and for ids not in that order.
int GetNextIngesterId(int id);
// The ingester of the id with the layers that exist for it, working below the temporary
// folder; null for an id without an ingester.
std::unique_ptr<CIngester> CreateIngester(int id, const std::string& temporaryFolder);

}  // namespace halvarn
