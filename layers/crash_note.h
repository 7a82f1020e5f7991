#pragma once
// Tells a crash of the program from a death it cannot see coming. A crash (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) runs a handler that writes a note naming this run, the signal and
// the worker that crashed into every note file opened in advance, then lets the signal take its
// default course. A kill (SIGKILL from an operator, a service manager or the kernel short of
// memory) or a power cut leaves no note. The under-way marks (layers/under_way_mark.h) name the
// run and the worker that wrote them, so a start tells whether the run that died on a file
// crashed in that file's work: the files other threads had under way at that moment count the
// crash as a death with no note.
//
// The handler only calls pwrite, gettid, sigaction and raise, on descriptors opened before:
// nothing it does allocates or locks.
#include <string>

namespace halvarn {

// This run's name in under-way marks and crash notes: "<process id>-<time of its first use>".
// The process id is read each time: a forked child is a run of its own.
std::string ThisRunToken();

// The worker a crash of this thread is counted against: the thread's own id, or that of the
// thread it works for (see WorkingFor).
long ThisWorker();

// While it lives, the calling thread (a helper a worker started for a part of its work) works
// for worker: a crash in it is counted against the files that worker has under way.
class WorkingFor {
public:
    explicit WorkingFor(long worker);
    ~WorkingFor();
    WorkingFor(const WorkingFor&) = delete;
    WorkingFor& operator=(const WorkingFor&) = delete;

private:
    long previous_;
};

// Opens the note file at path (made with mode 0600 when absent; only a regular file of this
// user's with one name is used) and keeps it open for the handler, which is installed at the
// first call. Each path is opened once; false when it cannot be (a crash is then not told
// from a kill there).
bool PrepareCrashNote(const std::string& path);
// Whether the note file at path is open for the handler (and still has its name).
bool CrashNoteOpen(const std::string& path);

// The signal the note at path says run crashed of in the work of worker; 0 when it says nothing
// of that (no note, another run's, another worker's, or an unused one). A worker of 0 (a mark
// of an earlier version), or a note of an earlier version naming none, matches any.
int NotedCrash(const std::string& path, const std::string& run, long worker);

}  // namespace halvarn
