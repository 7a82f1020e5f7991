#pragma once
// The mails an e-mail output, or the alarm mail, keeps for an SMTP server that did not answer,
// on disk, so that a close of the program loses none: one file a mail, in a private folder
// (0700) of the data root, ".mail-spool/<hash>", the hash naming whose mails they are.
// Files are written aside and renamed into place (0600), numbered in the order the mails were
// kept (on from every number the folder holds, set-aside files too), and deleted once the
// server has taken the mail. A file set aside gets a name of its own, never one set aside
// before. Only the mail itself is written (name,
// recipients, sender, subject, body): never the server's user or password.
//
// A file is read back only when it is a regular file at its own name (never through a link)
// no larger than a kept mail can be, and its header first: nothing more is read of a file
// whose first bytes are not a kept mail's, and no field is read that is longer than what is
// left of the file. A body is never read whole: its place in the file is noted, and it is sent
// from there in pieces, so a kept mail of any size costs no memory to match.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace halvarn {

// A mail server that failed a kept mail for a passing reason is left alone this long before the
// next try, which gets the times a first try gets (a relay may pause its greeting, a name
// server be slow): the e-mail outputs and the alarm mail space their tries alike.
inline constexpr int kMailRetryMs = 60000;

struct TSpooledMail {
    std::string name, to, from, subject, body;  // body: empty once the mail is on disk
    // The set the mail was made of ("<job> <service> <sub-type> <time> <product> <sequence>"):
    // a set made again after a kill is known by it; empty in files of the first format.
    std::string set;
    uint64_t number = 0;  // the file's place in the spool; 0: not on disk
    uint64_t bodyOffset = 0, bodyLength = 0;  // where the body is in its file, when on disk
    // Since when (UTC ms since 1970) a server that answers keeps failing it; 0: it does not.
    // Kept in the file, so that a restart does not start the count again.
    int64_t failingSinceMs = 0;
    int version = 2;  // the file's format: 1 (no failing time, no set) or 2
};

// Write and Load belong to the thread that keeps the mails; OpenBody, SetAside, NoteFailing,
// Remove and Digest may run on another thread for a mail already kept.
class CMailSpool {
public:
    // Larger files were not written by the program (a body is at most 2 GiB): set aside.
    static constexpr uint64_t kMaxFileBytes = (uint64_t{1} << 31) + (uint64_t{1} << 20);

    // Opens (making it when absent) the spool folder of this key; false with *why when it
    // cannot be used.
    bool Open(const std::string& key, std::string* why);
    bool IsOpen() const { return !m_strFolder.empty(); }
    const std::string& Folder() const { return m_strFolder; }

    // A file that could not be read back: where it was, why, and where it was set aside
    // (empty: it could not be moved, and stays; errorText says why).
    struct TUnreadable {
        std::string path, why, aside, errorText;
    };
    // The kept mails, oldest first. A file that cannot be read back is set aside
    // ("<name>.set-aside", or ".set-aside.1" ... beside earlier ones) and named in *unreadable.
    std::vector<TSpooledMail> Load(std::vector<TUnreadable>* unreadable);
    // Numbers go on past every file the folder holds now: another spool of the same folder
    // may have written there since this one loaded.
    void SkipNumbersInUse();
    // Writes the mail under the next number (set in mail.number, with the body's place);
    // false with *why.
    bool Write(TSpooledMail& mail, std::string* why);
    // Many mails at once, their flushes to disk overlapping (a disk slow to flush keeps a burst
    // waiting about once, not once a mail), and never waiting for what other programs write to
    // the disk: WriteAside each (its writing to disk begun), FlushAside them, then PutInPlace each
    // in the order they are to be kept (numbered then), or DropAside, and FlushPlaced once: only
    // after that are the files put in place kept mails, whatever a power cut does. A file written
    // aside and never put in place is swept as a write cut short.
    struct TAside {
        std::string path;  // empty: none
        uint64_t bodyOffset = 0, bodyLength = 0;
    };
    // The file as Write writes it, aside; false with *why. Its descriptor is closed again: a batch
    // holds none.
    bool WriteAside(const TSpooledMail& mail, TAside* aside, std::string* why) const;
    // Waits until these files written aside are on disk; false with *why (they may not be).
    bool FlushAside(const std::vector<TAside>& aside, std::string* why) const;
    // The file in place under the next number (set in mail.number, with the body's place); false
    // with *why, the file removed.
    bool PutInPlace(TAside& aside, TSpooledMail& mail, std::string* why);
    // The names of the files put in place so far on disk (one flush of the folder); false with
    // *why.
    bool FlushPlaced(std::string* why) const;
    static void DropAside(TAside& aside);
    // The file of a mail on disk, open at its body (mail.bodyLength bytes from there); null
    // with *why when it is no longer the file that was kept. The caller closes it.
    std::FILE* OpenBody(const TSpooledMail& mail, std::string* why) const;
    // Renames the mail's file aside (it is not to be sent, and not lost): "<name>.set-aside",
    // or ".set-aside.1" ... beside earlier ones; answers the new path, empty (errno set, the
    // mail still on disk, to be tried again at the next start) when it could not be renamed.
    std::string SetAside(TSpooledMail& mail);
    // Writes mail.failingSinceMs into the mail's file, in place; false when the file is of the
    // first format or could not be written (the time is then kept in memory only).
    bool NoteFailing(const TSpooledMail& mail) const;
    // Deletes the mail's file (the server took it, or it is not to be sent again).
    void Remove(TSpooledMail& mail);
    // A digest of the whole mail (every field and the body, from its file when on disk), to
    // know the same mail made again; empty when the body cannot be read.
    std::string Digest(const TSpooledMail& mail) const;

    // Reads one kept mail from a file of size bytes, from its start, all but the body, whose
    // place it notes; false for anything that is not one whole kept mail of either format.
    static bool Read(std::FILE* file, uint64_t size, TSpooledMail* mail);

private:
    // The kept mails' files by number, oldest first; numbers go on past every file there.
    // sweep removes what a write cut short left.
    std::vector<std::pair<uint64_t, std::string>> Scan(bool sweep);

    std::string m_strFolder;
    uint64_t m_nNext = 1;
};

}  // namespace halvarn
