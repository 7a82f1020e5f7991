// The e-mail output's spool folder: mails come back as written, oldest first; a private
// folder; files that are no kept mail, or larger than any mail, are set aside, not sent.
#include "outputs/mail_spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace halvarn {
namespace {

namespace fs = std::filesystem;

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
    for (TSpooledMail& mail : written) ASSERT_TRUE(spool.Write(mail, &why)) << why;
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
        EXPECT_EQ(read[i].body, want.body);
    }
    EXPECT_EQ(setAside.size(), bad.size());
    for (const auto& [name, text] : bad) {
        EXPECT_FALSE(fs::exists(fs::path(spool.Folder()) / name)) << name;
        EXPECT_TRUE(fs::exists(fs::path(spool.Folder()) / (name + ".set-aside"))) << name;
    }
    EXPECT_TRUE(fs::exists(fs::path(spool.Folder()) / "notes.txt"));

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

}  // namespace
}  // namespace halvarn
