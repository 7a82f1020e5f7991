#pragma once
// Passwords that tests make up at run time, so that none is written in the code.
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/registry.h"

namespace halvarn::test {

// A new random password of printable characters.
inline std::string MadeUpPassword() {
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> letter('!', '~');
    std::string password(12, ' ');
    for (char& c : password) c = static_cast<char>(letter(engine));
    return password;
}

// Whether the registry store's files hold the text anywhere (its write-ahead log included).
inline bool StoreFilesContain(const std::string& text) {
    for (const std::string& path : {RegStorePath(), RegStorePath() + "-wal", RegStorePath() + "-journal"}) {
        std::ifstream file(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace halvarn::test
