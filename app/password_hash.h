#pragma once
// Passwords of the operator (the access levels' and the access lock's) are kept only as salted
// Argon2id hashes in the standard "$argon2id$v=19$m=...,t=...,p=...$salt$hash" form.
#include <string>

namespace halvarn {

// A new salted hash of the password; a fresh random salt every time.
std::string HashPassword(const std::string& password);
// True when the password matches the hash; false for anything that is not a valid hash.
bool CheckPassword(const std::string& password, const std::string& hash);
// Whether the text has the form of a hash that HashPassword makes.
bool IsPasswordHash(const std::string& text);

}  // namespace halvarn
