#pragma once
// The kinds of polar-orbiter downlink (polar-orbiter data types, distinct from the data type
// numbers of the geostationary ingest): names, frequency bands and receiver modes.

namespace halvarn {

// "(unknown)" for a number outside the table.
const char* GetDataTypeName(int dataType);
double GetDataTypeLowerFrequency(int dataType);  // MHz, 0 without a band
double GetDataTypeUpperFrequency(int dataType);
int GetDataTypeReceiverMode(int dataType);  // -1 without a mode
// The data type of an element record's satellite code, or -1.
int GetDataTypeFromSatelliteCode(int satelliteCode);

}  // namespace halvarn
