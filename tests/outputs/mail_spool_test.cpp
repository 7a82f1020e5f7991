// The e-mail output's spool folder: mails come back as written, oldest first; a private
// folder and files; files that are no kept mail, or larger than any mail, and links are set
// aside, not sent, and a strange file is not read past its first bytes.
#include "outputs/mail_spool.h"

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
        {"00000000000000000102.mail", "HVMAIL 1\n999\nx\n"},
        {"00000000000000000103.mail", ""}};
    for (const auto& [name, text] : bad) std::ofstream(fs::path(spool.Folder()) / name, std::ios::binary) << text;
    fs::resize_file(fs::path(spool.Folder()) / bad.back().first, CMailSpool::kMaxFileBytes + 1);
    std::ofstream(fs::path(spool.Folder()) / "notes.txt") << "left alone";

    CMailSpool next;
    ASSERT_TRUE(next.Open("Ingest Z\n3111", &why)) << why;
    std::vector<std::string> setAside;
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
    std::vector<std::string> setAside;
    EXPECT_TRUE(next.Load(&setAside).empty());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
    ASSERT_EQ(setAside.size(), 2u);
    EXPECT_NE(setAside[0].find("(a symbolic link)"), std::string::npos) << setAside[0];
    EXPECT_NE(setAside[1].find("(not a kept mail)"), std::string::npos) << setAside[1];
    EXPECT_TRUE(fs::is_symlink(kept.string() + ".set-aside"));
    EXPECT_TRUE(fs::exists(sparse.string() + ".set-aside"));
    EXPECT_TRUE(fs::is_regular_file(target));
}

}  // namespace
}  // namespace halvarn
