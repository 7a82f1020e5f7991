#pragma once
// The ingester of files that DVB reception software delivers into a folder: no data link
// layer; the per-mission ingesters create the transport, session and presentation layers.
#include "pipeline/ingester.h"

namespace halvarn {

class CDVBIngester : public CIngester {
public:
    CDVBIngester();
    explicit CDVBIngester(const std::string& temporaryFolder);
};

}  // namespace halvarn
