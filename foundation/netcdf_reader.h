#pragma once
// Received netCDF-4/HDF5 files are first parsed in a reader process (halvarn-netcdf-reader),
// never in the program: the libraries crash or spin on some damaged files, and a reader that
// dies or runs past its limits costs only its file. The reader is exec'd afresh for each file
// (never a fork of this multithreaded program), limited in CPU time and address space, and
// ended with SIGKILL at its wall-clock limit. It runs in a process group of its own (a Ctrl+C
// or a hang-up meant for the program's group does not end it) and ends with the program however
// that ends. Its results come back in a memfd; its message (one line) through a pipe. No lock is
// held while a reader runs.
//
// A file the reader has vetted (read whole: every attribute and every variable) may be read
// again in-process with the same reads (CNetCDFFile::Open vets the files it opens).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvarn {

// The results of a reader run, mapped read-only.
class CNetCDFReaderOutput {
public:
    CNetCDFReaderOutput(void* data, size_t size) : data_(data), size_(size) {}
    ~CNetCDFReaderOutput();
    CNetCDFReaderOutput(const CNetCDFReaderOutput&) = delete;
    CNetCDFReaderOutput& operator=(const CNetCDFReaderOutput&) = delete;
    const uint8_t* Data() const { return static_cast<const uint8_t*>(data_); }
    size_t Size() const { return size_; }

private:
    void* data_;
    size_t size_;
};

struct NetCDFReaderLimits {
    uint32_t seconds = 60;               // wall clock and CPU time
    uint64_t memoryBytes = 2ull << 30;   // address space
};
void SetNetCDFReaderLimits(const NetCDFReaderLimits& limits);
NetCDFReaderLimits GetNetCDFReaderLimits();

// How a reader run ended.
// kNotRun: no reader could be started; kStopped: the program is closing.
enum class NetCDFReaderEnd { kFinished, kRefused, kSignal, kTimedOut, kNotRun, kStopped };

// Runs the reader in a mode ("vet", "fci") on a file. True with output set when it finished;
// otherwise false with why set: the reader's own message for a file it refused, "the reader
// was killed by signal SIGSEGV (Segmentation fault)", "the reader ran out of time (60 s)", or
// why no reader could run. A run ends at once when StopNetCDFReaders is called.
// seconds: a limit of its own for this run (0: the set limits'). *startFault: errno's value when
// a reader that works could not be started for want of the station's resources (no descriptors,
// no process: EMFILE, ENFILE, EAGAIN, ENOMEM), which says nothing of the file (0 otherwise).
bool RunNetCDFReader(const std::string& mode, const std::string& path,
                     std::shared_ptr<const CNetCDFReaderOutput>* output, std::string* why,
                     NetCDFReaderEnd* end = nullptr, uint32_t seconds = 0, int* startFault = nullptr);

// The reader process and the fuzz targets parse files themselves: nothing is vetted there.
void TrustNetCDFFilesInThisProcess();

// Vets a file once (the answer is kept for the same file: path, inode, size and time);
// false with why when the reader refused it or failed, and status the netCDF status it
// refused with (NC_EHDFERR for a reader that died or ran out of time). A reader that could not
// be started (a start fault, see RunNetCDFReader) leaves no answer: the next call tries again.
bool VetNetCDFFile(const std::string& path, std::string* why = nullptr, int* status = nullptr);
bool IsVettedNetCDFFile(const std::string& path);

// The status VetNetCDFFile (and so CNetCDFFile::Open) answers when no reader could run at
// all: no netCDF status, NetCDFReaderProblem says why.
constexpr int kNetCDFReaderNotRun = -1000;

// The first failure of a file is reported once by the layer that filed it: the readers note
// it, the layer takes it (false when none is noted). The newest 1024 notes are kept.
// startFault: the failure was a start fault of the reader's (errno's value, see
// RunNetCDFReader), the station's and not the file's.
void NoteNetCDFReadFailure(const std::string& path, const std::string& why, int startFault = 0);
bool TakeNetCDFReadFailure(const std::string& path, std::string* why, int* startFault = nullptr);
// A failure is noted for the file and not yet taken: what follows from it need not be said.
bool HasNetCDFReadFailure(const std::string& path);

// Program end: kills every running reader; later runs fail at once.
void StopNetCDFReaders();
// A termination signal has asked the program to close (async-signal-safe: its handler calls
// it). A service manager's stop signals the readers too: a reader a SIGINT, SIGTERM or SIGHUP
// ends from then on was stopped with the program, not broken, and its run ends as at the stop.
void NoteNetCDFReadersCloseAsked();
// A worker thread's own stop: while check(context) answers true, a reader that thread runs is
// killed and its run ends as at the program's end (null check: none).
void SetNetCDFReaderStopCheck(bool (*check)(void*), void* context);

// The reader program: beside this program or in the build tree's tools folder, or in
// prefix/libexec/halvarn when installed; empty when there is none.
std::string NetCDFReaderProgram();
// Why no reader can run: "the netCDF reader (halvarn-netcdf-reader) is missing", "the netCDF
// reader "PATH" is not executable", or that it does not work (CheckNetCDFReader); empty when
// it can.
std::string NetCDFReaderProblem();
// Tries the reader on an empty file, which a working reader refuses at once with the
// library's "NetCDF error" line, and on its trial file (NetCDFReaderTrialFile), which it must
// read whole. Empty when it works; otherwise why not ("the netCDF reader "PATH" does not work
// (it does not answer within 10 s)"), which NetCDFReaderProblem answers from then on: no
// reader runs for a file, and received netCDF files are kept (KeepForNetCDFReader) until
// RetryNetCDFReader finds it works.
std::string CheckNetCDFReader();
constexpr uint32_t kNetCDFReaderTrialSeconds = 10;
// The small netCDF-4 file beside the reader, compressed as received files are, made at build
// time (tools/netcdf-trial.cpp); empty when there is no reader.
std::string NetCDFReaderTrialFile();
// A reader found not to work is tried again (CheckNetCDFReader's trials) at most once an
// interval, whichever thread asks: true when that trial found it works, the problem gone.
bool RetryNetCDFReader();
constexpr uint32_t kNetCDFReaderRetrySeconds = 300;
void SetNetCDFReaderRetrySeconds(uint32_t seconds);  // tests: a shorter interval
// Tests: runs the reader at path in place of the one found, which is taken for one that was
// never tried (nothing vetted, not found broken).
void UseNetCDFReaderProgram(const std::string& path);
uint32_t GetNetCDFReaderRetrySeconds();
// A held received file (see transport/taken_file_hold.h) kept because the reader does not
// work: listed until the reader works again, when the layer that took it puts it back to be
// taken again. TakeKeptForNetCDFReader answers (and forgets) those held in holdFolder.
void KeepForNetCDFReader(const std::string& heldPath);
std::vector<std::string> TakeKeptForNetCDFReader(const std::string& holdFolder);
bool HasKeptForNetCDFReader(const std::string& holdFolder);
// After a failed run on a netCDF-4/HDF5 file (by its first bytes), which the file may not have
// caused (a reader that lost a filter refuses every file): true, with why set to
// NetCDFReaderProblem, when a trial finds the reader itself does not work.
bool BlameNetCDFReader(const std::string& path, NetCDFReaderEnd end, bool damagedResults, std::string* why);
// A netCDF or HDF5 file by its first bytes: only the reader parses it.
bool NeedsNetCDFReader(const std::string& path);
// Reader runs started by this process for files (each opens its file once), trials not counted.
uint64_t NetCDFReaderRuns();

}  // namespace halvarn
