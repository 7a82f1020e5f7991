#pragma once
// The walk of the outputs that deliver a product's bytes as they stand (serial, TCP/IP): the
// data field of every segment of the output's selected product, in segment order.
#include <cstdint>
#include <functional>

namespace halvarn {

class CDataOutput;

// Hands the data field of each segment of product 0 of the output's selection, from its first
// to its last segment number, to deliver; missing segments and empty data fields are skipped.
// A segment that cannot be read is logged ("!!! Could not read data from ...") and the walk
// goes on. With stopOnFailure the walk ends at the first failed delivery. False when a read or
// a delivery failed, or without a selected product.
bool DeliverSegmentData(CDataOutput& output, const std::function<bool(const uint8_t*, uint64_t)>& deliver,
                        bool stopOnFailure);

}  // namespace halvarn
