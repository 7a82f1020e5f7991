#include "app/password_hash.h"

#include <botan/argon2.h>
#include <botan/system_rng.h>

#include <cstdio>
#include <string_view>

namespace halvarn {

namespace {

// Argon2id with 19 MiB, two passes, one lane: the common recommendation for interactive
// logins, a few tens of milliseconds here.
constexpr size_t kLanes = 1;
constexpr size_t kMemoryKiB = 19456;
constexpr size_t kPasses = 2;
constexpr uint8_t kArgon2id = 2;
constexpr std::string_view kPrefix = "$argon2id$v=19$m=";
// Bounds on what a stored hash may ask for, so that a hand-edited one cannot make a check take
// all memory or time.
constexpr unsigned kMaxMemoryKiB = 262144, kMaxPasses = 16, kMaxLanes = 8;

}  // namespace

std::string HashPassword(const std::string& password) {
    Botan::System_RNG rng;
    return Botan::argon2_generate_pwhash(password.data(), password.size(), rng, kLanes, kMemoryKiB, kPasses,
                                         kArgon2id);
}

bool CheckPassword(const std::string& password, const std::string& hash) {
    if (!IsPasswordHash(hash)) return false;
    try {
        return Botan::argon2_check_pwhash(password.data(), password.size(), hash);
    } catch (const std::exception&) {
        return false;
    }
}

bool IsPasswordHash(const std::string& text) {
    if (text.rfind(kPrefix, 0) != 0) return false;
    // "$argon2id$v=19$m=M,t=T,p=P$salt$hash": five separators, the parameters three numbers.
    size_t dollars = 0;
    for (char c : text) dollars += c == '$';
    if (dollars != 5) return false;
    unsigned m = 0, t = 0, p = 0;
    int used = 0;
    if (std::sscanf(text.c_str() + kPrefix.size(), "%u,t=%u,p=%u$%n", &m, &t, &p, &used) != 3 || used == 0)
        return false;
    const std::string rest = text.substr(kPrefix.size() + static_cast<size_t>(used));
    const size_t split = rest.find('$');
    return m > 0 && m <= kMaxMemoryKiB && t > 0 && t <= kMaxPasses && p > 0 && p <= kMaxLanes &&
           split != std::string::npos && split > 0 && split + 1 < rest.size();
}

}  // namespace halvarn
