#pragma once
// Opening netCDF files received from outside. Callers hold the netCDF guard (CNetCDFLock)
// around every call here and around every use of the open file. A file is opened in the
// program only once the reader process has vetted it (foundation/netcdf_reader.h): callers
// vet before they take the guard, so that no one waits on the guard behind a reader.
#include <string>

namespace halvarn {

// netCDF-C trusts the counts of a classic file's header and allocates what they claim, so a
// hostile header can ask for gigabytes (and crash the library when it gets none). This walks
// the header first: every count and length must fit in the bytes that follow it. Files of
// other formats (netCDF-4) and paths that cannot be opened pass (the library then reports).
bool ClassicHeaderIsSane(const std::string& path);

// Reading an attribute writes every value it holds, so a reader with room for one value asks
// this first: received files may hold more values than the format promises.
bool HasOneValue(int ncid, int varid, const char* name);

// Why a netCDF call on a file failed: "<word> N (the library's text) while <during> file
// \"path\"", or, when no reader could vet the file (kNetCDFReaderNotRun), why not.
std::string NetCDFFailureText(int status, const char* during, const std::string& path,
                              const char* word = "NetCDF error");

// A netCDF file open read-only, closed by the destructor (still under the guard).
class CNetCDFFile {
public:
    CNetCDFFile() = default;
    ~CNetCDFFile();
    CNetCDFFile(const CNetCDFFile&) = delete;
    CNetCDFFile& operator=(const CNetCDFFile&) = delete;

    // A netCDF status: NC_NOERR; the status the reader process refused the file with, or
    // NC_EHDFERR when the reader died or ran out of time (the reason is noted for the file's
    // layer); NC_ENOTNC for a classic header that fails the check above; or the library's own
    // error.
    int Open(const std::string& path);
    int Id() const { return ncid_; }

private:
    int ncid_ = -1;
};

}  // namespace halvarn
