// The e-mail output's spool folder: mails come back as written, oldest first; a private
// folder and files; files that are no kept mail, or larger than any mail, and links are set
// aside, not sent, and a strange file is not read past its first bytes.
#include "foundation/mail_spool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The body of a mail on disk, as the output reads it to send it.
std::string BodyOf(const CMailSpool& spool, const TSpooledMail& mail) {
    std::string why;
    std::FILE* file = spool.OpenBody(mail, &why);
    if (!file) return "(" + why + ")";
    std::string body(mail.bodyLength, '\0');
    body.resize(std::fread(body.data(), 1, body.size(), file));
    std::fclose(file);
    return body;
}

TEST(MailSpool, MailsComeBackInOrderAndUnreadableFilesAreSetAside) {
    CMailSpool spool;
    std::string why;
    ASSERT_TRUE(spool.Open("Ingest Z\n3111", &why)) << why;
    struct stat st{};
    ASSERT_EQ(::stat(spool.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The key's text is not in the path.
    EXPECT_EQ(spool.Folder().find("Ingest"), std::string::npos);

    std::vector<TSpooledMail> written = {{"ADMIN", "ops@example.org", "station@example.org", "S 1", "line\r\n2\n"},
                                         {"B", "a@b, C <c@d>", "x@y", "", ""},
                                         {"C", "\n", "7\n", "x", std::string(70000, 'z')}};
    // A mail made again is known by its digest, from memory as from its file.
    std::vector<std::string> digests;
    for (const TSpooledMail& mail : written) digests.push_back(spool.Digest(mail));
    for (TSpooledMail& mail : written) {
        ASSERT_TRUE(spool.Write(mail, &why)) << why;
        ASSERT_EQ(::stat((spool.Folder() + "/" + std::string(19, '0') + std::to_string(mail.number) + ".mail").c_str(),
                         &st),
                  0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    spool.Remove(written[1]);

    // What cannot be a kept mail: a wrong magic, a cut-off file, a field longer than the
    // file, and a file past the cap (sparse).
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"00000000000000000100.mail", "From: someone\n"},
        {"00000000000000000101.mail", "HVMAIL 1\n5\nADMIN\n"},
        {"00000000000000000104.mail", "HVMAIL 2\n0000000000000000012x\n5\nADMIN\n"},
        {"00000000000000000102.mail", "HVMAIL 1\n999\nx\n"},
        {"00000000000000000103.mail", ""}};
    for (const auto& [name, text] : bad) std::ofstream(fs::path(spool.Folder()) / name, std::ios::binary) << text;
    fs::resize_file(fs::path(spool.Folder()) / bad.back().first, CMailSpool::kMaxFileBytes + 1);
    std::ofstream(fs::path(spool.Folder()) / "notes.txt") << "left alone";

    CMailSpool next;
    ASSERT_TRUE(next.Open("Ingest Z\n3111", &why)) << why;
    std::vector<CMailSpool::TUnreadable> setAside;
    const std::vector<TSpooledMail> read = next.Load(&setAside);
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const TSpooledMail& want = written[i * 2];
        EXPECT_EQ(read[i].name, want.name);
        EXPECT_EQ(read[i].to, want.to);
        EXPECT_EQ(read[i].from, want.from);
        EXPECT_EQ(read[i].subject, want.subject);
        // Not read at the load: sent from the file.
        EXPECT_TRUE(read[i].body.empty());
        EXPECT_EQ(BodyOf(next, read[i]), want.body);
        EXPECT_EQ(next.Digest(read[i]), digests[i * 2]);
    }
    EXPECT_EQ(digests[0].size(), 32u);
    EXPECT_NE(digests[0], digests[2]);
    // Fields are told apart where their bytes run on alike.
    EXPECT_NE(spool.Digest({"AB", "C", "", "", ""}), spool.Digest({"A", "BC", "", "", ""}));
    EXPECT_EQ(setAside.size(), bad.size());
    for (const auto& [name, text] : bad) {
        EXPECT_FALSE(fs::exists(fs::path(spool.Folder()) / name)) << name;
        EXPECT_TRUE(fs::exists(fs::path(spool.Folder()) / (name + ".set-aside"))) << name;
    }
    EXPECT_TRUE(fs::exists(fs::path(spool.Folder()) / "notes.txt"));
    // A kept file changed since (cut, or grown) is not sent as it stands.
    fs::resize_file(fs::path(spool.Folder()) / "00000000000000000003.mail", 20);
    EXPECT_EQ(BodyOf(next, read[1]), "(its file has changed since it was kept)");
    EXPECT_EQ(next.Digest(read[1]), "");

    // New mails go after every number seen, set-aside ones included.
    TSpooledMail later{"D", "t", "f", "s", "b"};
    ASSERT_TRUE(next.Write(later, &why));
    EXPECT_GT(later.number, 103u);
    // Another output's folder holds none of these.
    CMailSpool other;
    ASSERT_TRUE(other.Open("Ingest Z\n3110", &why));
    EXPECT_NE(other.Folder(), spool.Folder());
    EXPECT_TRUE(other.Load(nullptr).empty());
}

// A link at a kept mail's name is never followed, however well formed what it points to; a
// 1 GiB sparse file named as a kept mail is set aside at its first bytes, not read whole.
TEST(MailSpool, LinksAndStrangeFilesAreSetAsideUnread) {
    test::TempDir elsewhere("elsewhere");
    CMailSpool spool;
    std::string why;
    ASSERT_TRUE(spool.Open("Ingest L\n3111", &why)) << why;
    TSpooledMail mail{"SECRET", "ops@example.org", "station@example.org", "S", "a file of the user's"};
    ASSERT_TRUE(spool.Write(mail, &why)) << why;
    const fs::path kept = fs::path(spool.Folder()) / "00000000000000000001.mail";
    const fs::path target = elsewhere / "mail";
    fs::rename(kept, target);
    fs::create_symlink(target, kept);
    const fs::path sparse = fs::path(spool.Folder()) / "00000000000000000002.mail";
    { std::ofstream(sparse, std::ios::binary); }
    fs::resize_file(sparse, uint64_t{1} << 30);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    CMailSpool next;
    ASSERT_TRUE(next.Open("Ingest L\n3111", &why)) << why;
    std::vector<CMailSpool::TUnreadable> setAside;
    EXPECT_TRUE(next.Load(&setAside).empty());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
    ASSERT_EQ(setAside.size(), 2u);
    EXPECT_EQ(setAside[0].why, "a symbolic link");
    EXPECT_EQ(setAside[1].why, "not a kept mail");
    EXPECT_EQ(setAside[0].aside, kept.string() + ".set-aside");
    EXPECT_TRUE(fs::is_symlink(kept.string() + ".set-aside"));
    EXPECT_TRUE(fs::exists(sparse.string() + ".set-aside"));
    EXPECT_TRUE(fs::is_regular_file(target));
}

// A mail set aside stays aside: numbers go on past every file set aside, even in a spool that
// holds no live mail; a file is set aside beside an earlier one of its name, never over it, and
// only a file that went is said to have gone. An unreadable file is set aside once, not at
// every start. A mail's failing time and set come back from its file, and files of the first
// format (neither) are still read.
TEST(MailSpool, AMailSetAsideStaysAsideAndNumbersGoOnPastIt) {
    std::string why;
    CMailSpool spool;
    ASSERT_TRUE(spool.Open("Ingest A\n3111", &why)) << why;
    const fs::path folder = spool.Folder();
    TSpooledMail first{"ADMIN", "ops@example.org", "station@example.org", "S", "first"};
    first.set = "1 MSG4 SERVICE 100 ADMIN 1";
    ASSERT_TRUE(spool.Write(first, &why)) << why;
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(spool.SetAside(first), (folder / "00000000000000000001.mail.set-aside").string());
    EXPECT_EQ(first.number, 0u);

    // The next spool life holds no live mail: its first mail still takes a number of its own.
    CMailSpool next;
    ASSERT_TRUE(next.Open("Ingest A\n3111", &why)) << why;
    EXPECT_TRUE(next.Load(nullptr).empty());
    TSpooledMail second{"ADMIN", "ops@example.org", "station@example.org", "S", "second"};
    ASSERT_TRUE(next.Write(second, &why)) << why;
    EXPECT_EQ(second.number, 2u);
    // A name already taken by an earlier file set aside: beside it, not over it.
    std::ofstream(folder / "00000000000000000002.mail.set-aside") << "earlier";
    EXPECT_EQ(next.SetAside(second), (folder / "00000000000000000002.mail.set-aside.1").string());
    std::string earlier;
    std::getline(std::ifstream(folder / "00000000000000000002.mail.set-aside"), earlier);
    EXPECT_EQ(earlier, "earlier");
    // Where it cannot go, it stays kept at its name, and is said not to have gone.
    TSpooledMail third{"ADMIN", "ops@example.org", "station@example.org", "S", "third"};
    ASSERT_TRUE(next.Write(third, &why)) << why;
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const bool readOnly = ::access(folder.c_str(), W_OK) != 0;  // not so for root
    if (readOnly) {
        EXPECT_EQ(next.SetAside(third), "");
        EXPECT_EQ(third.number, 3u);
        EXPECT_TRUE(fs::exists(folder / "00000000000000000003.mail"));
    }
    fs::permissions(folder, fs::perms::owner_all);
    next.Remove(third);

    // An unreadable file whose set-aside name is taken: set aside beside it, once.
    std::ofstream(folder / "00000000000000000007.mail") << "not a mail";
    std::ofstream(folder / "00000000000000000007.mail.set-aside") << "older";
    std::vector<CMailSpool::TUnreadable> unreadable;
    CMailSpool again;
    ASSERT_TRUE(again.Open("Ingest A\n3111", &why)) << why;
    EXPECT_TRUE(again.Load(&unreadable).empty());
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].aside, (folder / "00000000000000000007.mail.set-aside.1").string());
    unreadable.clear();
    CMailSpool later;
    ASSERT_TRUE(later.Open("Ingest A\n3111", &why)) << why;
    EXPECT_TRUE(later.Load(&unreadable).empty());
    EXPECT_TRUE(unreadable.empty());

    // The failing time, written in place, and the set come back; a first-format file reads.
    TSpooledMail failing{"ADMIN", "ops@example.org", "station@example.org", "S", "failing"};
    failing.set = "1 MSG4 SERVICE 200 ADMIN 2";
    ASSERT_TRUE(later.Write(failing, &why)) << why;
    EXPECT_EQ(failing.number, 8u);
    failing.failingSinceMs = 1767225600123;
    EXPECT_TRUE(later.NoteFailing(failing));
    std::ofstream(folder / "00000000000000000009.mail", std::ios::binary)
        << "HVMAIL 1\n5\nADMIN\n1\nt\n1\nf\n1\ns\n3\nold\n";
    fs::permissions(folder / "00000000000000000009.mail", fs::perms::owner_read | fs::perms::owner_write);
    CMailSpool last;
    ASSERT_TRUE(last.Open("Ingest A\n3111", &why)) << why;
    const std::vector<TSpooledMail> read = last.Load(nullptr);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].failingSinceMs, 1767225600123);
    EXPECT_EQ(read[0].set, failing.set);
    EXPECT_EQ(read[0].version, 2);
    EXPECT_EQ(BodyOf(last, read[0]), "failing");
    EXPECT_EQ(read[1].version, 1);
    EXPECT_EQ(read[1].failingSinceMs, 0);
    EXPECT_EQ(read[1].set, "");
    EXPECT_EQ(BodyOf(last, read[1]), "old");
    // A first-format file keeps its failing time in memory only.
    EXPECT_FALSE(last.NoteFailing(read[1]));
}

// Mails kept as a batch (written aside, flushed, then put in place in order) come back as Write
// keeps them. Another spool of the folder (another log's) that loads it or keeps a mail there
// meanwhile takes no file aside (before, its load swept them as writes cut short) and no number
// of theirs (before, a file went in place over the other's).
TEST(MailSpool, ABatchComesBackAsWrittenBesideAnotherSpoolOfTheFolder) {
    const std::string key = "alarms kept in a batch";
    CMailSpool batch, other;
    std::string why;
    ASSERT_TRUE(batch.Open(key, &why)) << why;
    ASSERT_TRUE(other.Open(key, &why)) << why;
    const std::vector<TSpooledMail> mails = {
        {"Alarm mail", "ops@example.org", "station@example.org", "S 1", "line\r\n2\n"},
        {"Alarm mail", "a@b, C <c@d>", "x@y", "", ""},
        {"Alarm mail", "\n", "7\n", "x", std::string(70000, 'z')}};
    std::vector<CMailSpool::TAside> aside(mails.size());
    for (size_t i = 0; i < mails.size(); ++i) ASSERT_TRUE(batch.WriteAside(mails[i], &aside[i], &why)) << why;
    ASSERT_TRUE(batch.FlushAside(aside, &why)) << why;

    EXPECT_TRUE(other.Load(nullptr).empty());
    TSpooledMail first{"Alarm mail", "ops@example.org", "station@example.org", "first", "0"};
    ASSERT_TRUE(other.Write(first, &why)) << why;
    for (size_t i = 0; i < mails.size(); ++i) {
        TSpooledMail placed = mails[i];
        placed.body.clear();
        ASSERT_TRUE(batch.PutInPlace(aside[i], placed, &why)) << i << ": " << why;
        EXPECT_EQ(BodyOf(batch, placed), mails[i].body) << i;
    }
    ASSERT_TRUE(batch.FlushPlaced(&why)) << why;

    CMailSpool next;
    ASSERT_TRUE(next.Open(key, &why)) << why;
    const std::vector<TSpooledMail> read = next.Load(nullptr);
    ASSERT_EQ(read.size(), mails.size() + 1);
    EXPECT_EQ(read[0].subject, "first");
    for (size_t i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(read[i + 1].to, mails[i].to) << i;
        EXPECT_EQ(read[i + 1].from, mails[i].from) << i;
        EXPECT_EQ(read[i + 1].subject, mails[i].subject) << i;
        EXPECT_EQ(BodyOf(next, read[i + 1]), mails[i].body) << i;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(next.Folder()), fs::directory_iterator()),
              static_cast<long>(mails.size() + 1));
}

}  // namespace
}  // namespace halvarn
