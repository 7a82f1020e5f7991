// The operator's passwords as salted hashes, the access lock in the registry store and the
// access levels' passwords chosen on first use.
#include <gtest/gtest.h>

#include <cctype>

#include "app/access_lock.h"
#include "app/password_hash.h"
#include "foundation/registry_helpers.h"
#include "support/made_up_password.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

const std::string kRoot = "Software\\Morvane\\Halvarn";

TEST(PasswordHash, MatchesOnlyItsOwnPasswordAndIsSalted) {
    const std::string password = test::MadeUpPassword();
    const std::string hash = HashPassword(password);
    EXPECT_TRUE(IsPasswordHash(hash)) << hash;
    // The password must not be readable inside its own hash.
    EXPECT_EQ(hash.find(password), std::string::npos);
    EXPECT_TRUE(CheckPassword(password, hash));
    std::string otherCase = password;
    // Swaps the case of each letter, so "aB3" becomes "Ab3". Digits and signs stay as they are.
    for (char& c : otherCase)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
    // The near misses are an empty entry, one character too many, the first character missing and
    // the letters in the other case. A check that compared only a prefix or ignored case would
    // accept one of them.
    for (const std::string& wrong : {std::string(), password + "x", password.substr(1), otherCase}) {
        if (wrong == password) continue;  // a password without letters has no other case
        EXPECT_FALSE(CheckPassword(wrong, hash)) << wrong;
    }
    // Two hashes of one password differ, so stored hashes can't be compared as strings; a match
    // has to go through CheckPassword.
    EXPECT_NE(HashPassword(password), hash) << "a fresh salt every time";
}

TEST(PasswordHash, AnythingButAWellFormedHashIsRefused) {
    const std::string password = test::MadeUpPassword();
    const std::string hash = HashPassword(password);
    // Most entries start from a valid hash and spoil one part. The search for '$' from position 1
    // skips the leading one, so "$argon2id$v=19..." turns into "$argon2i$v=19...". The costly
    // parameters must be refused as malformed, before any memory or time is spent on them.
    const std::string broken[] = {
        "",
        password,
        hash.substr(0, hash.rfind('$')),               // no hash part
        hash + "$",                                     // one field too many
        "$argon2i" + hash.substr(hash.find('$', 1)),    // another variant
        "$argon2id$v=19$m=4000000,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo",  // asks for 4 GB
        "$argon2id$v=19$m=19456,t=99,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo",   // too many passes
        "$argon2id$v=19$m=x,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo",
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(IsPasswordHash(text));
        // CheckPassword has to refuse these by itself, without relying on the caller to have asked
        // IsPasswordHash first. The second entry is the password in plain text, which must not
        // match itself.
        EXPECT_FALSE(CheckPassword(password, text));
    }
}

// A null pointer leaves that value out of the store, which is a different case from storing 0 or
// an empty string. The key is created even when both are null. A failed ASSERT here ends only this
// helper, not the test that called it.
void SetValues(const uint32_t* state, const std::string* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), kRoot, &key), kRegSuccess);
    if (state) RegSetDword(key, "State", *state);
    if (name) RegSetString(key, "State name", *name);
    RegCloseKey(key);
}

// What a stored "State" and "State name" read as at the next start.
TEST(AccessLock, StoredStateReadsAsTheTableSays) {
    const std::string hash = HashPassword(test::MadeUpPassword());
    const std::string scrambledLooking = "xQ3!tr", empty;
    const uint32_t one = 1, zero = 0, other = 12345, marker = kUnlockMarker;
    // The lock holds only when a State is stored, it is not the unlock marker, and the name is a
    // well-formed hash. So 0 and 12345 lock just as 1 does, while 1 with "xQ3!tr" does not.
    const struct {
        const char* name;
        const uint32_t* state;
        const std::string* stateName;
        bool locked;
    } cases[] = {
        {"nothing stored", nullptr, nullptr, false},
        {"locked with a hash", &one, &hash, true},
        {"0 with a hash", &zero, &hash, true},
        {"any other value with a hash", &other, &hash, true},
        {"the unlock marker with a hash", &marker, &hash, false},
        {"State deleted, hash kept", nullptr, &hash, false},
        {"locked without a name", &one, nullptr, false},
        {"locked with an empty name", &one, &empty, false},
        {"locked with a name that is no hash", &one, &scrambledLooking, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading writes missing values back, so without this the defaults from one case would
        // count as stored in the next.
        DeleteRegistryTree(RegCurrentUser(), kRoot);
        SetValues(c.state, c.stateName);
        // Starts out locked and with a text, so a read that leaves either field untouched shows up
        // in the unlocked cases.
        CLockRecord record{true, "left over"};
        ASSERT_TRUE(ReadLockState(RegCurrentUser(), kRoot, &record));
        EXPECT_EQ(record.locked, c.locked);
        // The hash is reported even when the lock is open, as in the marker case; a text that is
        // no hash comes back empty.
        EXPECT_EQ(record.passwordHash, c.stateName && IsPasswordHash(*c.stateName) ? *c.stateName : "");
        // Missing values are written back with their defaults.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKey(RegCurrentUser(), kRoot, &key), kRegSuccess);
        uint32_t state = 0;
        std::string name = "?";
        EXPECT_EQ(RegGetDword(key, "State", &state), kRegSuccess);
        EXPECT_EQ(RegGetString(key, "State name", &name), kRegSuccess);
        if (!c.state) {
            // The default has to be the marker and not 0, because 0 beside a hash reads as locked.
            EXPECT_EQ(state, kUnlockMarker);
        }
        if (!c.stateName) {
            EXPECT_EQ(name, "");
        }
        RegCloseKey(key);
    }
}

TEST(AccessLock, WrittenStateRoundTripsAndUnlockingKeepsTheHash) {
    const std::string password = test::MadeUpPassword();
    CLockRecord record{true, HashPassword(password)};
    ASSERT_TRUE(WriteLockState(RegCurrentUser(), kRoot, record));
    CLockRecord read;
    ASSERT_TRUE(ReadLockState(RegCurrentUser(), kRoot, &read));
    EXPECT_TRUE(read.locked);
    EXPECT_TRUE(CheckPassword(password, read.passwordHash));

    // Only the flag changes before the second write. The raw values are then read to show that
    // State became the marker while the name still holds the same hash.
    record.locked = false;
    ASSERT_TRUE(WriteLockState(RegCurrentUser(), kRoot, record));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), kRoot, &key), kRegSuccess);
    uint32_t state = 0;
    std::string name;
    RegGetDword(key, "State", &state);
    RegGetString(key, "State name", &name);
    RegCloseKey(key);
    EXPECT_EQ(state, kUnlockMarker);
    EXPECT_EQ(name, record.passwordHash);
    EXPECT_FALSE(test::StoreFilesContain(password));
}

TEST(AccessLock, AStoreThatCannotBeWrittenIsReported) {
    CLockRecord record{true, HashPassword(test::MadeUpPassword())};
    // Stores an unlocked state first, so the end of the test can tell whether the refused write of
    // a locked record left anything behind.
    ASSERT_TRUE(WriteLockState(RegCurrentUser(), kRoot, CLockRecord{}));
    RegCloseStore();
    RegSetStoreReadOnly(true);
    EXPECT_FALSE(WriteLockState(RegCurrentUser(), kRoot, record));
    EXPECT_FALSE(SetLevelPassword(RegCurrentUser(), kRoot, 1, record.passwordHash));
    RegCloseStore();
    RegSetStoreReadOnly(false);
    CLockRecord read;
    ASSERT_TRUE(ReadLockState(RegCurrentUser(), kRoot, &read));
    EXPECT_FALSE(read.locked);
}

TEST(AccessLevelPasswords, ChosenOncePerLevelAndKeptOnlyAsHashes) {
    const std::string advanced = test::MadeUpPassword(), engineer = test::MadeUpPassword();
    for (int level : {0, 1, 2, 3}) EXPECT_FALSE(HasLevelPassword(RegCurrentUser(), kRoot, level)) << level;
    // A level without a password must refuse even the empty entry, or it would be open until one
    // is chosen.
    EXPECT_FALSE(CheckLevelPassword(RegCurrentUser(), kRoot, 1, "")) << "no password is built in";

    ASSERT_TRUE(SetLevelPassword(RegCurrentUser(), kRoot, 1, HashPassword(advanced)));
    EXPECT_TRUE(HasLevelPassword(RegCurrentUser(), kRoot, 1));
    EXPECT_FALSE(HasLevelPassword(RegCurrentUser(), kRoot, 2)) << "each level its own";
    ASSERT_TRUE(SetLevelPassword(RegCurrentUser(), kRoot, 2, HashPassword(engineer)));

    EXPECT_TRUE(CheckLevelPassword(RegCurrentUser(), kRoot, 1, advanced));
    EXPECT_TRUE(CheckLevelPassword(RegCurrentUser(), kRoot, 2, engineer));
    // Each password is tried on the other level, which shows that the two are stored and looked up
    // separately.
    EXPECT_FALSE(CheckLevelPassword(RegCurrentUser(), kRoot, 1, engineer));
    EXPECT_FALSE(CheckLevelPassword(RegCurrentUser(), kRoot, 2, advanced));
    // Level 0 is refused even with a valid hash, and level 1 is refused when given the plain text.
    EXPECT_FALSE(SetLevelPassword(RegCurrentUser(), kRoot, 0, HashPassword(advanced))) << "Normal has none";
    EXPECT_FALSE(SetLevelPassword(RegCurrentUser(), kRoot, 1, advanced)) << "only a hash is stored";
    EXPECT_FALSE(test::StoreFilesContain(advanced));
    EXPECT_FALSE(test::StoreFilesContain(engineer));

    // A stored text that is not a hash (edited by hand) counts as none.
    HKEY key = nullptr;
    // Goes past SetLevelPassword and puts the plain password where level 2 keeps its hash. This
    // has to come after the checks of the store files, since the store now does contain that text.
    // Entering exactly the stored text must still fail.
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), kRoot + "\\Access levels", &key), kRegSuccess);
    RegSetString(key, "Engineer", engineer);
    RegCloseKey(key);
    EXPECT_FALSE(HasLevelPassword(RegCurrentUser(), kRoot, 2));
    EXPECT_FALSE(CheckLevelPassword(RegCurrentUser(), kRoot, 2, engineer));
}

}  // namespace
}  // namespace halvarn
