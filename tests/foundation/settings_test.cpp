/*
 * Tests settings records against a registry-like store and against settings files. A record names
 * its members once, in DescribeValues; defaults, load, save, copy, the list check and the file
 * format are all exercised through that one list. The tests typically alter a demo record with
 * Change, send it through the store or a file, and compare the result with ExpectSame, while Query
 * reads raw types and bytes past the settings classes. The tests share one key path, and the
 * first-load test needs nothing stored there beforehand. The later tests call the registry helpers
 * directly for their result codes and for deleting trees.
 */
#include "foundation/settings.h"

#include "foundation/data_root.h"
#include "platform/special_folders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <fstream>
#include <random>
#include <vector>

#include "foundation/registry_helpers.h"
#include "foundation/scramble.h"
#include "platform/archive_stream.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// The demo records: a base class with its own values, a subclass that adds values of every
// type and a nested record kept under its own sub-key.
class CDemoArchiveSettings : public CSettings {
public:
    // The members have no initialisers, so their first values come from the defaults in the list
    // below.
    CDemoArchiveSettings() { SetDefaults(); }
    bool enabled;
    std::string path;
    uint32_t limit;
    void Serialize(CArchiveStream& ar) override { SerializeValues(ar); }

protected:
    void DescribeValues(CSettingsValues& v) override {
        // The base's list comes first and the record's own values follow, the order that the file
        // format also uses.
        CSettings::DescribeValues(v);
        v.Flag("Enabled", enabled, true);
        v.Text("Path", path, "/var/tmp/archive");
        v.Dword("Limit", limit, 24);
    }
};

// Both a complete record and the base of the mail record. Its two values therefore head the
// subclass's list, and its signed level shows that a negative number survives storage as a
// REG_DWORD.
class CDemoBaseSettings : public CSettings {
public:
    CDemoBaseSettings() { SetDefaults(); }
    int32_t level;
    std::string title;

protected:
    void DescribeValues(CSettingsValues& v) override {
        CSettings::DescribeValues(v);
        v.Int("Level", level, -3);
        v.Text("Title", title, "Demo");
    }
};

class CDemoMailSettings : public CDemoBaseSettings {
public:
    // SetDefaults runs again here because a virtual call made in a base constructor does not reach
    // this class's DescribeValues. The base constructor can fill Level and Title only; this call
    // covers the whole list, including the members that would otherwise be indeterminate.
    CDemoMailSettings() { SetDefaults(); }
    bool enabled;
    uint32_t port;
    std::string host, password, empty;
    double frequency;
    std::array<uint8_t, 6> colours;
    // It has its own "Enabled" value too. That does not clash with the outer one, since the nested
    // record lives under a sub-key.
    CDemoArchiveSettings archive;
    void Serialize(CArchiveStream& ar) override { SerializeValues(ar); }

protected:
    void DescribeValues(CSettingsValues& v) override {
        CDemoBaseSettings::DescribeValues(v);
        // Static, so the pointer handed to Block stays valid after this function returns. The zero
        // in the middle would expose code that treats the block as text and stops there.
        static const std::array<uint8_t, 6> kColours{1, 2, 3, 250, 0, 9};
        v.Flag("Enabled", enabled, false);
        v.Dword("Port", port, 25);
        v.Text("Host", host, "mail.example.org");
        // Listed as a secret, not as text: it goes to the store scrambled and is left out of
        // settings files.
        v.Secret("Password", password, "s3cret");
        v.Text("Empty", empty, "");
        v.Double("Frequency", frequency, 1691.0);
        v.Block("Colours", colours.data(), uint32_t(colours.size()), kColours.data());
        v.Record("Archive", archive);
    }
};

constexpr const char* kKey = "Software\\Morvane\\Halvarn\\Demo";

// Gives each listed value something other than its default, for example port 2525 against 25, so
// that a value missed by a load, save or copy shows up in ExpectSame. A value added to the
// record's list needs a line here and in ExpectSame, or the tests will not notice it.
void Change(CDemoMailSettings& s) {
    s.level = 12;
    s.title = "Changed";
    s.enabled = true;
    s.port = 2525;
    s.host = "127.0.0.1";
    s.password = "pa\xC3\x9Fw\xC3\xB6rd";
    s.empty = "no longer";
    s.frequency = 137.1;
    s.colours = {9, 8, 7, 6, 5, 4};
    s.archive.enabled = false;
    s.archive.path = "/srv/archive";
    s.archive.limit = 99;
}

// Uses EXPECT throughout, so one run reports all the members that differ, not just the first.
void ExpectSame(const CDemoMailSettings& a, const CDemoMailSettings& b) {
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.host, b.host);
    EXPECT_EQ(a.password, b.password);
    EXPECT_EQ(a.empty, b.empty);
    // Exact equality is right for this double: it is kept as its eight raw bytes and is not
    // converted to text on the way.
    EXPECT_EQ(a.frequency, b.frequency);
    EXPECT_EQ(a.colours, b.colours);
    EXPECT_EQ(a.archive.enabled, b.archive.enabled);
    EXPECT_EQ(a.archive.path, b.archive.path);
    EXPECT_EQ(a.archive.limit, b.archive.limit);
}

// A value's type and bytes as the store holds them.
struct Stored {
    long rc;
    uint32_t type;
    std::string bytes;
};
// Asks twice: first with no buffer, to learn the type and size, then with a buffer of that size.
// If the key cannot be opened, the preset kRegFileNotFound and REG_NONE come back, whatever the
// reason was.
Stored Query(const std::string& key, const char* name) {
    Stored s{kRegFileNotFound, REG_NONE, {}};
    HKEY k = nullptr;
    if (RegOpenKey(RegCurrentUser(), key, &k) != kRegSuccess) return s;
    uint32_t size = 0;
    s.rc = RegQueryValue(k, name, &s.type, nullptr, &size);
    if (s.rc == kRegSuccess) {
        s.bytes.resize(size);
        s.rc = RegQueryValue(k, name, &s.type, s.bytes.data(), &size);
    }
    RegCloseKey(k);
    return s;
}

// The number's four bytes in the machine's own order, for comparison with stored bytes. On a
// little-endian machine 25 gives 19 00 00 00, and -3 cast to unsigned gives FD FF FF FF.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(Settings, FirstLoadWritesEveryDefaultWithItsType) {
    CDemoMailSettings s;
    // Checked first, because a faulty list would make the failures below hard to read.
    ASSERT_TRUE(s.CheckValueList());
    ASSERT_TRUE(s.Load(RegCurrentUser(), kKey, true, nullptr));
    ExpectSame(s, CDemoMailSettings());

    const std::string key = kKey, sub = key + "\\Archive";
    const double freq = 1691.0;
    // The table spells out names, types and bytes by hand, so a change in the stored format fails
    // here even if loading and saving still agree with each other. Text is expected without a
    // terminating zero. The colours need an explicit length of 6, as a plain C string would end at
    // their zero byte.
    const struct { std::string key; const char* name; uint32_t type; std::string bytes; } expected[] = {
        {key, "Level", REG_DWORD, Dword(uint32_t(-3))},
        {key, "Title", REG_SZ, "Demo"},
        {key, "Enabled", REG_DWORD, Dword(0)},
        {key, "Port", REG_DWORD, Dword(25)},
        {key, "Host", REG_SZ, "mail.example.org"},
        {key, "Password", REG_SZ, ScrambleText("s3cret")},
        {key, "Empty", REG_SZ, ""},
        {key, "Frequency", REG_BINARY, std::string(reinterpret_cast<const char*>(&freq), 8)},
        {key, "Colours", REG_BINARY, std::string("\x01\x02\x03\xFA\x00\x09", 6)},
        {sub, "Enabled", REG_DWORD, Dword(1)},
        {sub, "Path", REG_SZ, "/var/tmp/archive"},
        {sub, "Limit", REG_DWORD, Dword(24)},
    };
    for (const auto& e : expected) {
        const Stored got = Query(e.key, e.name);
        EXPECT_EQ(got.rc, kRegSuccess) << e.name;
        EXPECT_EQ(got.type, e.type) << e.name;
        EXPECT_EQ(got.bytes, e.bytes) << e.name;
    }
    // Nothing else, and the base part was written before the subclass part.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), kKey, &k), kRegSuccess);
    std::vector<std::string> names;
    std::string name;
    // Indexes run from 0 until the first answer that is not success, which ends the list.
    for (uint32_t i = 0; EnumRegistryValue(k, i, &name) == kRegSuccess; ++i) names.push_back(name);
    // Two values from the base and seven from the subclass; the nested record counts as a key, not
    // a value.
    EXPECT_EQ(names.size(), 9u);
    std::vector<std::string> keys;
    for (uint32_t i = 0; EnumRegistryKey(k, i, &name) == kRegSuccess; ++i) keys.push_back(name);
    EXPECT_EQ(keys, std::vector<std::string>{"Archive"});
    RegCloseKey(k);
}

// The newest modification time among the store's files: any write moves it on.
std::filesystem::file_time_type StoreStamp() {
    // The lowest possible time, so the first file that can be read replaces it. It is also the
    // answer if neither file exists.
    auto newest = std::filesystem::file_time_type::min();
    // The store is an SQLite database. In write-ahead mode a commit may touch only the "-wal" file
    // and reach the main one later, so both must be looked at.
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        // The error_code form does not throw, so a missing "-wal" file is simply passed over.
        const auto t = std::filesystem::last_write_time(RegStorePath() + suffix, ec);
        if (!ec && t > newest) newest = t;
    }
    return newest;
}

TEST(Settings, SecondLoadReadsTheSameValuesAndWritesNothing) {
    CDemoMailSettings first;
    ASSERT_TRUE(first.Load(RegCurrentUser(), kKey, true, nullptr));
    // File times can be coarse. Without the pause, a write by the second load could carry the same
    // stamp as the first load's and go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = StoreStamp();
    CDemoMailSettings second;
    // Moves the members away from the stored values, so the comparison below proves that the load
    // really filled them.
    Change(second);
    ASSERT_TRUE(second.Load(RegCurrentUser(), kKey, true, nullptr));
    ExpectSame(second, first);
    EXPECT_EQ(StoreStamp(), before) << "the second load wrote to the store";
    // A control: a save of changed values does move the stamp (one of the values as they
    // stand writes nothing).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The members still equal what was just loaded, so this save finds nothing to write and the
    // stamp stays put.
    ASSERT_TRUE(second.Save(RegCurrentUser(), kKey, nullptr));
    EXPECT_EQ(StoreStamp(), before);
    Change(second);
    ASSERT_TRUE(second.Save(RegCurrentUser(), kKey, nullptr));
    EXPECT_NE(StoreStamp(), before);
}

TEST(Settings, SaveAndLoadRoundTripWithNestedRecord) {
    CDemoMailSettings s;
    Change(s);
    ASSERT_TRUE(s.Save(RegCurrentUser(), kKey, nullptr));
    // A zero byte at the front would make the stored text read back as empty, since string reads
    // stop at the first zero.
    EXPECT_NE(Query(kKey, "Password").bytes.find('\0'), 0u);
    EXPECT_EQ(Query(kKey, "Password").bytes.find("w\xC3\xB6rd"), std::string::npos) << "stored in the clear";
    EXPECT_EQ(Query(std::string(kKey) + "\\Archive", "Path").bytes, "/srv/archive");

    CDemoMailSettings back;
    ASSERT_TRUE(back.Load(RegCurrentUser(), kKey, true, nullptr));
    ExpectSame(back, s);

    // Set-defaults-first false keeps the members' values where the store has nothing.
    ASSERT_EQ(DeleteRegistryTree(RegCurrentUser(), kKey), kRegSuccess);
    // The key is gone, so the changed members are the only source of these values. With the flag
    // false they take the place of the defaults and are written to the store, port 2525 included.
    CDemoMailSettings keep;
    Change(keep);
    ASSERT_TRUE(keep.Load(RegCurrentUser(), kKey, false, nullptr));
    ExpectSame(keep, s);
    EXPECT_EQ(Query(kKey, "Port").bytes, Dword(2525)) << "the member's value is written back";
    // With set-defaults-first the same empty store gives the defaults instead.
    ASSERT_EQ(DeleteRegistryTree(RegCurrentUser(), kKey), kRegSuccess);
    // The store was emptied again just before; otherwise this load would read back the values
    // written by the previous one.
    ASSERT_TRUE(keep.Load(RegCurrentUser(), kKey, true, nullptr));
    ExpectSame(keep, CDemoMailSettings());
}

TEST(Settings, SecretsOfEveryCharacterReadBackThroughTheStore) {
    // A fixed seed gives the same passwords on each run, so a failing round can be repeated.
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        CDemoMailSettings s;
        s.password.clear();
        // Lengths run from 1 to 20 and then again, for example 1 in rounds 0 and 20. The bytes are
        // 1 to 255; zero is left out because stored text ends there.
        for (int i = 0; i < 1 + round % 20; ++i) s.password += char(1 + (rng() % 255));
        // Round 0 also appends each byte value from 1 to 255 once, making a password of 256 bytes.
        if (round == 0)
            for (int c = 1; c < 256; ++c) s.password += char(c);
        ASSERT_TRUE(s.Save(RegCurrentUser(), kKey, nullptr));
        CDemoMailSettings back;
        ASSERT_TRUE(back.Load(RegCurrentUser(), kKey, true, nullptr));
        ASSERT_EQ(back.password, s.password) << "round " << round;
    }
    // An empty secret (a blank SMTP password) reads back empty, not as its check character.
    CDemoMailSettings blank;
    // The default is "s3cret", so the empty text has to be stored as a real value. If it were
    // treated as absent, the load below would bring the default back.
    blank.password.clear();
    ASSERT_TRUE(blank.Save(RegCurrentUser(), kKey, nullptr));
    CDemoMailSettings back;
    ASSERT_TRUE(back.Load(RegCurrentUser(), kKey, true, nullptr));
    EXPECT_EQ(back.password, "");
}

TEST(Settings, OpenKeyHandedInStaysOpenAndBadKeysFail) {
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), kKey, &key, nullptr, true), kRegSuccess);
    CDemoMailSettings s;
    // With an open key handed in, the null root and empty path do not matter: the record works on
    // that key and leaves closing it to the caller.
    EXPECT_TRUE(s.Load(nullptr, "", true, key));
    EXPECT_TRUE(RegistryValueExists(key, "Port")) << "the caller's key must stay usable";
    EXPECT_TRUE(s.Save(nullptr, "", key));
    EXPECT_EQ(CloseRegistryKey(key), kRegSuccess);
    // The handle is passed by reference and cleared on closing, so it cannot be used again by
    // mistake.
    EXPECT_EQ(key, nullptr);

    // Neither the default 25 nor a stored value. Since the loads below ask for defaults first, the
    // port would fall back to 25 if defaults were set before the key was found to be unusable.
    s.port = 4711;
    EXPECT_FALSE(s.Load(RegCurrentUser(), "", true, nullptr));
    EXPECT_FALSE(s.Load(nullptr, kKey, true, nullptr));
    EXPECT_FALSE(s.Save(RegCurrentUser(), "", nullptr));
    EXPECT_EQ(s.port, 4711u) << "a failed load changes nothing";
    EXPECT_EQ(CSettings::OpenKey(nullptr, kKey, nullptr), nullptr);
}

TEST(Settings, CopyFromCopiesEveryValueOfTheSameClassOnly) {
    CDemoMailSettings a, b;
    Change(a);
    b.CopyFrom(a);
    ExpectSame(b, a);
    // Altered after the copy, so a nested record shared between the two would show the new path in
    // b.
    a.archive.path = "/elsewhere";
    EXPECT_EQ(b.archive.path, "/srv/archive") << "the nested record is copied, not shared";

    CDemoBaseSettings base;
    // The classes must match exactly. Although a derives from base's class and holds level 12,
    // nothing is taken over and the level stays at its default of -3.
    base.CopyFrom(a);  // another class: nothing
    EXPECT_EQ(base.level, -3);
    b.SetDefaults();
    ExpectSame(b, CDemoMailSettings());
}

// A record whose list depends on its state (not recommended, but copying must stay sane).
class CModalSettings : public CSettings {
public:
    CModalSettings() { SetDefaults(); }
    bool tcp;
    std::string host, device;
    uint32_t port;

protected:
    void DescribeValues(CSettingsValues& v) override {
        CSettings::DescribeValues(v);
        // The flag must be listed before the branch, because its value decides which entries
        // follow.
        v.Flag("TCP", tcp, false);
        if (tcp) {
            v.Text("Host", host, "localhost");
            v.Dword("Port", port, 5000);
        } else {
            v.Text("Device", device, "/dev/ttyUSB0");
        }
    }
};

TEST(Settings, CopyFromPairsValuesByNameNotPosition) {
    CModalSettings tcp, serial;
    tcp.tcp = true;
    tcp.host = "192.0.2.1";
    tcp.device = "from tcp";
    // The source lists TCP, Host and Port; the target starts out listing TCP and Device. Pairing
    // by position would put the host into the device. By name, the flag is copied, the target's
    // list then offers Host, and that is copied too. The source's device text is not in its own
    // list at that moment, so it stays behind.
    serial.CopyFrom(tcp);
    EXPECT_TRUE(serial.tcp);
    EXPECT_EQ(serial.device, "/dev/ttyUSB0") << "a host must never land in the device path";
    EXPECT_EQ(serial.host, "192.0.2.1") << "the list follows the copied flag";
}

// Leaves out the call to the base's DescribeValues, so Level and Title of the base are missing
// from the list.
class CForgetfulSettings : public CDemoBaseSettings {
public:
    uint32_t value = 0;
protected:
    void DescribeValues(CSettingsValues& v) override { v.Dword("Level", value, 1); }
};
// Repeats the base's "Level" in another case. The check must treat the two as one name.
class CTwiceSettings : public CDemoBaseSettings {
public:
    uint32_t value = 0;
protected:
    void DescribeValues(CSettingsValues& v) override {
        CDemoBaseSettings::DescribeValues(v);
        v.Dword("level", value, 1);
    }
};

TEST(Settings, CheckValueListFindsTheUsualSlips) {
    std::string problem;
    CTwiceSettings twice;
    EXPECT_FALSE(twice.CheckValueList(&problem));
    EXPECT_NE(problem.find("level"), std::string::npos) << problem;
    CForgetfulSettings forgetful;
    EXPECT_FALSE(forgetful.CheckValueList(&problem));
    EXPECT_NE(problem.find("base"), std::string::npos) << problem;
    CDemoMailSettings good;
    // Also shows that the same name in a record and in its nested record, here "Enabled", is no
    // duplicate.
    EXPECT_TRUE(good.CheckValueList(&problem)) << problem;
}

TEST(Settings, SettingsFileRoundTrip) {
    test::TempDir dir;
    CDemoMailSettings s;
    Change(s);
    const std::string path = (dir / "demo.set").string();
    ASSERT_TRUE(s.SaveFile(path));
    CDemoMailSettings back;
    // A marker: if loading the file touched the password at all, this text would be gone.
    back.password = "kept";
    ASSERT_TRUE(back.LoadFile(path));
    EXPECT_EQ(back.password, "kept") << "an exported file carries no secret";
    // The secret is the one member the file does not carry, so it is evened out by hand before the
    // full comparison.
    back.password = s.password;
    ExpectSame(back, s);

    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("w\xC3\xB6rd"), std::string::npos) << "secret in the clear in the file";
    std::string scrambled = ScrambleText(s.password);
    // Searches without the last character, so a scrambled copy that differs only at its end is
    // found as well.
    EXPECT_EQ(bytes.find(scrambled.substr(0, scrambled.size() - 1)), std::string::npos)
        << "secret scrambled in the file";

    EXPECT_FALSE(back.LoadFile(""));
    EXPECT_FALSE(back.LoadFile((dir / "missing.set").string()));
    EXPECT_FALSE(back.SaveFile((dir / "no/such/folder.set").string()));
}

TEST(Settings, DamagedOrTruncatedFileAnswersFalseAndChangesNothing) {
    test::TempDir dir;
    CDemoMailSettings s;
    Change(s);
    const std::string good = (dir / "good.set").string();
    ASSERT_TRUE(s.SaveFile(good));
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});

    const std::string bad = (dir / "bad.set").string();
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before the next LoadFile. Truncating matters because a shorter content would otherwise leave
    // the old tail in place.
    auto write = [&](const std::string& content) {
        std::ofstream(bad, std::ios::binary | std::ios::trunc).write(content.data(), content.size());
    };
    const CDemoMailSettings defaults;
    // Tries each proper prefix, from the empty file to one byte short. The full length is left
    // out, since that file loads.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        write(bytes.substr(0, cut));
        CDemoMailSettings r;
        EXPECT_FALSE(r.LoadFile(bad)) << "cut at " << cut;
        ExpectSame(r, defaults);
    }
    // A file that carries a secret (written by hand) and breaks off later: the secret read
    // before the break must not stay behind either.
    {
        std::vector<uint8_t> withSecret;
        CArchiveStream out(&withSecret, CArchiveStream::kStore);
        // Follows the list's order and types: level, title, enabled, port, host, password. It ends
        // there, so the load takes in six values and fails at the next one. The explicit types
        // matter, as each must match the width the reader expects.
        out << int32_t(1) << std::string("t") << true << uint32_t(1) << std::string("h")
            << ScrambleText("from file");
        // The vector is only read after the flush, so bytes still held by the stream are not lost.
        out.Flush();
        write(std::string(withSecret.begin(), withSecret.end()));
        CDemoMailSettings r;
        r.password = "mine";
        EXPECT_FALSE(r.LoadFile(bad));
        EXPECT_EQ(r.password, "mine");
        // The file's title was "t" and came before the break, so the default here shows that
        // ordinary values are not left half loaded either.
        EXPECT_EQ(r.title, "Demo");
    }
    // A text length that claims far more than the file holds.
    std::string huge = bytes;
    const size_t title = 4;  // after the 32-bit level: the title's length prefix
    // Seven bytes take the place of the single length byte, so the claimed length changes while
    // the text behind it stays as it was.
    huge.replace(title, 1, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    write(huge);
    CDemoMailSettings r;
    EXPECT_FALSE(r.LoadFile(bad));
    ExpectSame(r, defaults);
}

TEST(RegistryHelpers, ReadsWriteBackDefaultsAndAnswerWin32Codes) {
    HKEY key = nullptr;
    uint32_t disposition = 0;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), "Software\\T", &key, &disposition, true), kRegSuccess);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    uint32_t v = 0;
    // Not found is the answer even though the call delivers the default and writes it to the
    // store. The second read therefore succeeds with 77 and ignores its own default of 1.
    EXPECT_EQ(ReadRegistryDword(key, "Missing", &v, 77), kRegFileNotFound);
    EXPECT_EQ(v, 77u);
    EXPECT_TRUE(RegistryValueExists(key, "Missing"));
    v = 0;
    EXPECT_EQ(ReadRegistryDword(key, "Missing", &v, 1), kRegSuccess);
    EXPECT_EQ(v, 77u);

    std::string t;
    EXPECT_EQ(ReadRegistryString(key, "Text", &t, "abc"), kRegFileNotFound);
    EXPECT_EQ(t, "abc");
    EXPECT_EQ(ReadRegistryString(key, "Text", &t, "zzz"), kRegSuccess);
    EXPECT_EQ(t, "abc");
    EXPECT_EQ(WriteRegistryString(key, "Empty", ""), kRegSuccess);
    EXPECT_EQ(Query("Software\\T", "Empty").bytes, "");
    EXPECT_EQ(Query("Software\\T", "Empty").type, REG_SZ);
    t = "x";
    // An empty text is a stored value, not a missing one, so the default "d" must not replace it.
    EXPECT_EQ(ReadRegistryString(key, "Empty", &t, "d"), kRegSuccess);
    EXPECT_EQ(t, "");
    // The explicit length of 5 carries the zero byte into the write; the read then ends at it and
    // gives "ab".
    EXPECT_EQ(WriteRegistryString(key, "Nul", std::string("ab\0cd", 5)), kRegSuccess);
    EXPECT_EQ(ReadRegistryString(key, "Nul", &t, ""), kRegSuccess);
    EXPECT_EQ(t, "ab");

    uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_EQ(WriteRegistryBinary(key, "Block", block, 4), kRegSuccess);
    uint8_t wrong[3] = {9, 9, 9};
    // A block's size must match exactly. Asking for 3 bytes of a stored 4 fails and leaves the
    // caller's buffer as it was.
    EXPECT_EQ(ReadRegistryBinary(key, "Block", wrong, 3), kRegInvalidParameter);
    EXPECT_EQ(wrong[0], 9);
    // "abc" is three bytes long, so the size fits and only the type can cause the refusal.
    EXPECT_EQ(ReadRegistryBinary(key, "Text", block, 3), kRegInvalidParameter) << "a REG_SZ is not a block";
    EXPECT_EQ(ReadRegistryBinary(key, "Absent", block, 4), kRegInvalidParameter);
    EXPECT_FALSE(RegistryValueExists(key, "Absent")) << "nothing written back for blocks";
    uint8_t right[4] = {};
    EXPECT_EQ(ReadRegistryBinary(key, "Block", right, 4), kRegSuccess);
    EXPECT_EQ(right[3], 4);

    EXPECT_EQ(ReadRegistryDword(nullptr, "x", &v, 0), kRegInvalidParameter);
    EXPECT_EQ(ReadRegistryDword(key, "x", nullptr, 0), kRegInvalidParameter);
    EXPECT_EQ(ReadRegistryString(key, "x", nullptr, ""), kRegInvalidParameter);
    EXPECT_EQ(WriteRegistryDword(nullptr, "x", 1), kRegInvalidParameter);
    EXPECT_EQ(WriteRegistryBinary(key, "x", nullptr, 1), kRegInvalidParameter);
    EXPECT_EQ(DeleteRegistryValue(nullptr, "x"), kRegInvalidParameter);
    EXPECT_EQ(OpenRegistryKey(RegCurrentUser(), "Software", nullptr, nullptr, true), kRegInvalidParameter);
    // The two enumerating calls report bad arguments as an invalid handle, unlike the helpers
    // above.
    EXPECT_EQ(EnumRegistryKey(key, 0, nullptr), kRegInvalidHandle);
    EXPECT_EQ(EnumRegistryValue(nullptr, 0, &t), kRegInvalidHandle);
    EXPECT_FALSE(RegistryValueExists(nullptr, "x"));

    EXPECT_EQ(DeleteRegistryValue(key, "Block"), kRegSuccess);
    EXPECT_EQ(DeleteRegistryValue(key, "Block"), kRegFileNotFound);
    EXPECT_EQ(EnumRegistryKey(key, 0, &t), kRegNoMoreItems);
    // The second argument asks for the key to be left open, so the handle keeps its value and
    // still needs the real close that follows.
    EXPECT_EQ(CloseRegistryKey(key, true), kRegSuccess);
    EXPECT_NE(key, nullptr) << "kept open";
    EXPECT_EQ(CloseRegistryKey(key), kRegSuccess);
    HKEY none = nullptr;
    EXPECT_EQ(CloseRegistryKey(none), kRegSuccess);

    uint32_t disp = 0;
    EXPECT_EQ(OpenRegistryKey(RegCurrentUser(), "Software\\Absent", &key, &disp, false), kRegFileNotFound);
    // Set even though the open failed; the variable held 0 before, so the call must have written
    // it.
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
}

TEST(RegistryHelpers, DeleteTreeRemovesNestedKeysAndCopesWithAbsentOnes) {
    // Three paths give branches of different depth: a holds b and d, b holds c, and e stands
    // alone.
    for (const char* path : {"Software\\Tree\\a\\b\\c", "Software\\Tree\\a\\d", "Software\\Tree\\e"}) {
        HKEY k = nullptr;
        ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), path, &k, nullptr, true), kRegSuccess);
        WriteRegistryDword(k, "v", 1);
        CloseRegistryKey(k);
    }
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), "Software\\Tree\\a\\b\\c"));
    EXPECT_EQ(DeleteRegistryTree(RegCurrentUser(), "Software\\Tree"), kRegSuccess);
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), "Software\\Tree"));
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), "Software"));

    // Deleting what is not there counts as success and must not create the key on the way.
    EXPECT_EQ(DeleteRegistryTree(RegCurrentUser(), "Software\\Never"), kRegSuccess);
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), "Software\\Never"));
    EXPECT_EQ(DeleteRegistryTree(nullptr, "Software"), kRegInvalidParameter);
}

TEST(RegistryHelpers, DeleteTreeStopsAtASubKeyThatCannotBeDeleted) {
    ASSERT_TRUE(test::HaveProgram("sqlite3"));
    HKEY k = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), "Software\\Stuck\\stuck\\inner", &k, nullptr, true), kRegSuccess);
    CloseRegistryKey(k);
    // The store itself refuses to delete that one key.
    ASSERT_EQ(test::RunCommand("sqlite3 '" + RegStorePath() +
                               "' \"CREATE TRIGGER keep_stuck BEFORE DELETE ON keys WHEN old.name = 'stuck'"
                               " BEGIN SELECT RAISE(ABORT, 'kept'); END;\""),
              0);
    // Runs on another thread because a delete that keeps retrying the same sub-key would otherwise
    // hang the whole test run.
    auto done = std::async(std::launch::async, [] { return DeleteRegistryTree(RegCurrentUser(), "Software\\Stuck"); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "DeleteRegistryTree loops on a sub-key it cannot delete";
        // Ends the process at once. Returning would not help: the destructor of a future from
        // std::async waits for its task, which in this case does not finish.
        std::_Exit(1);
    }
    EXPECT_NE(done.get(), kRegSuccess) << "a failed delete must not be reported as success";
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), "Software\\Stuck\\stuck"));
    // Deletion works from the inside out, so the inner key is already gone when its parent
    // refuses. What was deleted before the failure is not put back.
    EXPECT_FALSE(RegistryKeyExists(RegCurrentUser(), "Software\\Stuck\\stuck\\inner"));
}

TEST(Settings, DefaultFolderIsTheOneDataRootInTheApplicationData) {
    CDemoMailSettings s;
    const std::string data = GetAppDataFolder();
    EXPECT_EQ(s.GetDefaultFolder(), data + "/Morvane/Pellmore");
    EXPECT_EQ(GetDataRootFolder(), s.GetDefaultFolder());
    // Asking for the folder only works out its path; creating it is left to others.
    EXPECT_FALSE(std::filesystem::exists(data + "/Morvane/Pellmore")) << "not created";
}

}  // namespace
}  // namespace halvarn
