#pragma once
// A file taken from a source folder is held while its job runs (transport/taken_file_hold.h).
// From before its first parse until its job ends, whatever layer ends it, the held file
// carries an under-way mark: an entry of the same name in "<hold>/.under-way" naming the run
// that marked it, whether a layer works on the file or it waits in a layer's queue, and the
// worker (thread) that wrote it. A working mark left by another run means the program died
// while a layer worked on the file. When that run noted a crash in the work of the thread that
// marked the file (layers/crash_note.h), the file may be what crashed it: taken again the first
// time, set aside at the second crash. A death with no note (a kill by an operator, a service
// manager or the kernel short of memory, a power cut), or a crash in other work, is likely no
// fault of the file's, and only the third such death in a row sets it aside. A file that only
// waited is taken again, as an unmarked one, and so is one whose work the program ended itself
// at a close that did not wait for its layer (EndWorkUnderWay), with no death counted.
//
// The count lies beside the marks, in "<hold>/.interrupted/<device>-<inode>", with the file's
// size and modification time (a later file that gets the inode is another file) and the run
// whose death it counts. It goes when the file's job ends, however it ends.
#include <set>
#include <string>

namespace halvarn {

// "<folder of the held file>/.under-way/<name>".
std::string UnderWayMarkOf(const std::string& heldPath);
// Marks the held file as under way in this run, worked on or waiting; false when the mark
// cannot be made.
bool MarkUnderWay(const std::string& heldPath, bool working = true);
// The held file's job has ended: removes its mark and the deaths counted against it (nothing
// when the path is empty). movedTo names where the file went when it was just moved out of the
// hold (set aside): the count is found by the file.
void ClearUnderWay(const std::string& heldPath, const std::string& movedTo = {});
// Removes only the mark: an earlier run's, of a file put back to be taken again, whose count
// stays with it.
void RemoveUnderWayMark(const std::string& heldPath);

// The program ends its run with layers still at work on files (a close that did not wait for
// them): this run's working marks, and those written from now on, say the run ended that work
// itself, so that a start takes the files again without counting a death against them.
// Bounded: a mark's write that hangs is not waited for beyond a moment.
void EndWorkUnderWay();

// Removes the part-written marks and counts a run that died while writing one left beside
// those of the hold folder (both are written aside and renamed into place); this run's are
// left alone.
void RemoveStaleMarkWrites(const std::string& holdFolder);

enum class UnderWay { kNone, kThisRun, kEarlierRun, kLeftAtClose };
// Whose mark the held file carries: kEarlierRun only for another run's working mark (or one
// that cannot be read), kLeftAtClose for the mark of work another run ended itself
// (EndWorkUnderWay); another run's waiting mark counts as none. Something at the mark's
// name that is no mark (a FIFO, a folder, a link, a device, a file that cannot be read)
// counts as kEarlierRun too, as nothing tells otherwise, and *odd (when given) says what it
// is; it is left empty for a mark.
UnderWay UnderWayState(const std::string& heldPath, std::string* odd = nullptr);

inline constexpr int kCrashesToSetAside = 2;
inline constexpr int kDeathsToSetAside = 3;

// The deaths counted against a held file.
struct DeathCount {
    int deaths = 0;   // in a row while it was worked on, the last one too; 0: cannot be counted
    int crashes = 0;  // of those, the crashes noted
    int signal = 0;   // the signal of the last death, when it was a noted crash
    bool SetAside() const { return deaths == 0 || crashes >= kCrashesToSetAside || deaths >= kDeathsToSetAside; }
};

// For a held file that carries an earlier run's working mark: counts that run's death against
// the file (a crash when that run's note says so) and answers what is counted now. While the
// file is not to be set aside the count is recorded, on the disk before the file is taken
// again. Looking again at the same mark counts nothing new. deaths 0, with *error saying why,
// when the count cannot be recorded.
DeathCount CountDeathWhileWorked(const std::string& heldPath, std::string* error = nullptr);

// A small regular file's text: looked at before it is opened (a device is never opened, a FIFO
// never waited on), opened without following a link, at most max bytes.
bool ReadSmallFile(const std::string& path, size_t max, std::string* text);

// Files set aside, not to be processed again, by the name they came with (their folder's
// failed-files folder holds them): what is set aside is not made from another copy of it
// either, such as one read back from an archive. Process-wide; each start notes what it finds
// set aside (key: its source folder and ingester), in place of what it noted there before, so
// that a file taken out of the failed-files folder meanwhile is no longer counted.
void NoteSetAside(const std::string& key, std::set<std::string> names);
bool IsSetAside(const std::string& name);

// "<hold folder>/.interrupted/crash-note": where a crash of a run that marked files in the hold
// folder is noted.
std::string CrashNoteOf(const std::string& holdFolder);

}  // namespace halvarn
