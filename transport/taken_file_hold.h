#pragma once
// A file taken from a watched source folder is first renamed into a hold folder inside that
// source folder, and the layers work on a copy of it in their (temporary) working folder. The
// held file is deleted only once the file is safe — archived, or taken in by the last layer —
// or refused on purpose. A start moves whatever is left in the hold folder back into the
// source folder, so a crash, a kill or a stop with files under way loses none of them: at
// worst a file is processed twice. An input that cannot be processed goes from the hold into
// the failed-files folder beside it, never away.
//
// Both folders are the ingester's own: made with mode 0700 and used only while they are real
// folders owned by this user (a link, a file or another user's folder at the name is refused
// and left alone), and only regular files are moved in or out of them.
#include <string>
#include <vector>

#include "layers/under_way_mark.h"

namespace halvarn {

// "<source>/.taken" and "<source>/.failed".
std::string HoldFolderOf(const std::string& sourceFolder);
std::string FailedFolderOf(const std::string& sourceFolder);

// Moves the regular file into the hold folder of its folder and copies it to workingPath.
// A held file is never replaced: while one of the name is held, the file is held under a
// name of its own ("<name>.~1~", "<name>.~2~" ...), which the restore and the failed-files
// folder turn back into its name. A file this account cannot read is not moved at all. True
// with *held naming the held file; false (errno set) with the file back where it was (or never
// moved), *refusal saying why when the hold folder itself was refused, and *lasting saying why
// when the cause lasts until the file, its folder or the hold changes (it cannot be read by
// this account, moved out of its folder, or held under a name of its own): trying it again at
// every scan would only repeat the failure. *unreadable is errno's value when the received file
// itself could not be read (EIO at its open or at a read: a bad sector, a failing share), a
// fault of that file's, not of the working folder's that its copy is written to (0 otherwise).
// A file that cannot go back (something has come to its name meanwhile, which it never
// replaces) is left held: false with *held naming it.
bool TakeIntoHold(const std::string& from, const std::string& workingPath, std::string* held,
                  std::string* refusal = nullptr, std::string* lasting = nullptr, int* unreadable = nullptr);

// Whether the regular file at path can be read now: 0 when its first MiB reads, read past what
// the page cache holds of it (as a look that went to the disk or share); errno when its open or
// a read fails; -1 when it is no regular file or gone.
int ReadFaultOf(const std::string& path);

// Where the working copy of a file taken under name goes: "<working>/<name>", or, while a
// regular file of that name, or of the name its decompression gives (without ".bz2" or
// ".gz"), is still there (an earlier one still under way or kept by the layers above), the
// same name in a new folder of its own, "<working>/.again-XXXXXX". Empty when that cannot be
// made (errno set).
std::string WorkingPathFor(const std::string& workingFolder, const std::string& name);
// Removes the empty folders WorkingPathFor made, whose files have gone.
void RemoveEmptyWorkingFolders(const std::string& workingFolder);
// Deletes the files an earlier run left in the folders WorkingPathFor made, and the folders;
// only while no layer runs. Answers how many files were found, *deleted how many went.
int RemoveLeftOverWorkingFolders(const std::string& workingFolder, int* deleted);

// Deletes the held file and its under-way mark and empties the path (nothing when it is
// empty).
void ReleaseHeld(std::string& held);

// Moves the held file of an input that failed into the failed-files folder beside the hold,
// under the name it came with and one no other file there has (".1", ".2" ... appended when
// needed), and empties held. True with *kept naming the kept file; false, with the file left held, and *refusal
// saying why.
bool SetAsideFailed(std::string& held, std::string* kept, std::string* refusal);

// Moves a file of the source folder that was never taken (it cannot be read) into the
// failed-files folder beside it, as SetAsideFailed does with a held one. True with *kept naming
// the kept file; false, with the file left where it is, and *refusal saying why.
bool SetAsideUntaken(const std::string& path, std::string* kept, std::string* refusal);

// Keeps the input of a file that failed (it could not be opened, decrypted or decompressed):
// when it was archived as it came (archivedInput), the held file goes; otherwise it is set
// aside as above, or left held when that fails. Empties held; answers the log line saying
// where the input is (empty when nothing was held), and where that path.
std::string KeepFailedInput(std::string& held, const std::string& archivedInput, const std::string& what,
                            std::string* where = nullptr);

// A held file that an earlier run left marked as under way (layers/under_way_mark.h) and that
// is set aside: name is its name in the source folder, kept where it was set aside, or empty
// with refusal saying why it stays held (it is never taken blindly). odd says what stood at
// its mark where that was no mark (a FIFO, a folder, a link ...): whether it was being
// processed cannot be told. uncounted says why a death could not be counted (the file is then
// set aside as after the last); deaths what was counted.
struct SetAsideHeldFile {
    std::string name;
    std::string kept;
    std::string refusal;
    std::string odd;
    std::string uncounted;
    DeathCount deaths;
};

// A held file an earlier run died on that goes back to be taken again: name is its name in the
// source folder, deaths what is counted against it now; or one whose work that run ended itself
// at a close that did not wait for its layer (leftAtClose), with no death counted.
struct TakenAgainHeldFile {
    std::string name;
    DeathCount deaths;
    bool leftAtClose = false;
};

// A held file of an earlier run that cannot go back yet, as something of its name stands in
// the source folder. name is its name in the hold folder; standing says what stands there
// ("a folder", "an empty file", "a file with data" ...) when that is not another held file of
// its name put back before it, and later whether that is a file with data: a later delivery,
// as any file in the source folder came after what the earlier run held.
struct WaitingHeldFile {
    std::string name;
    std::string standing;
    bool later = false;
};

// What became of a waiting held file once the later delivery of its name was taken.
struct SupersededHeldFile {
    std::string held;     // where it was held
    std::string kept;     // where it is kept, empty when its bytes were the later one's
    std::string refusal;  // why it stays held, when it could not be kept
};

// Moves every regular file of the hold folder back into the source folder under the name it
// came with; answers how many were moved, *failed how many could not be. A file never
// replaces one of the same name there: it waits (listed in *waiting) until that one is gone
// or has been taken, and files held under one name go back one at a time in their data's
// order. A file an earlier run was working on when it died goes back too (listed in
// *takenAgain, the death counted against it) until the deaths counted set it aside (listed in
// *setAside: see DeathCount), as is one with something odd at its mark; one whose work that
// run ended itself at its close goes back too, listed with no death counted; one under way in
// this run is left alone. With masks, only names matching one of them are touched: another ingester may
// hold its own files in the same folder. A refused hold folder moves nothing and says why in
// *refusal.
int RestoreHeldFiles(const std::string& sourceFolder, int* failed, std::string* refusal = nullptr,
                     const std::vector<std::string>* masks = nullptr, std::vector<SetAsideHeldFile>* setAside = nullptr,
                     std::vector<WaitingHeldFile>* waiting = nullptr,
                     std::vector<TakenAgainHeldFile>* takenAgain = nullptr);

// How many files RestoreHeldFiles would find in the hold folder (regular files, with masks only
// those whose names match one): what a stop leaves for the next start to put back.
int CountHeldFiles(const std::string& sourceFolder, const std::vector<std::string>* masks = nullptr);

// Moves one held file back into the source folder under the name it came with, to be taken
// again, and removes its under-way mark; never over a file of that name. False (errno set, EEXIST
// when the name is taken there) with the file left held.
bool PutBackHeld(const std::string& held);

// The files in the failed-files folder: the name each is kept under, and the name it came with
// (for one kept beside another of its name, "<name>.<n>", without the number).
struct FailedFile {
    std::string kept;
    std::string name;
};
std::vector<FailedFile> FailedFiles(const std::string& sourceFolder);

// The name a held file (its path or name in the hold folder) came with.
std::string TakenNameOf(const std::string& held);
// Held files in their data's order: by the name they came with, then by modification time
// (as files held under one name go back one at a time).
std::vector<std::string> InDataOrder(std::vector<std::string> held);

// The waiting entry of a held file TakeIntoHold could not put back (something came to its name
// meanwhile): it waits as the files RestoreHeldFiles lists do.
WaitingHeldFile WaitingBehind(const std::string& held);

// Moves the waiting files RestoreHeldFiles listed back into the source folder where their
// names have come free there, and takes them (and those gone meanwhile) off the list; answers
// how many were moved.
int PutBackWaiting(const std::string& sourceFolder, std::vector<WaitingHeldFile>& waiting);

// The later delivery of name that stood in the source folder has been taken and is held at
// newer: the waiting files it stood before are earlier deliveries, which must not follow it
// through the chain and replace it. Each is deleted when its bytes are newer's (one file), or
// else set aside into the failed-files folder (left held when that fails); answers what
// became of them, off the list.
std::vector<SupersededHeldFile> SupersedeWaiting(const std::string& sourceFolder, std::vector<WaitingHeldFile>& waiting,
                                                 const std::string& name, const std::string& newer);

}  // namespace halvarn
