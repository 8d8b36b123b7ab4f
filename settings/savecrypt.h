#pragma once
// The sealed container around the settings text:
//   "QRNS" | 0x01 | 24-byte nonce | 16-byte Poly1305 tag | cipher text (N bytes)
// XChaCha20-Poly1305 under the BLAKE2b-256 hash of the built-in key material,
// a fresh nonce per seal. Reentrant, no state, no log lines.
#include <string>

namespace savecrypt {

// Result codes of decrypt; the settings file reader uses the same numbers.
enum : int { kOk = 0, kEmpty = 1, kDamaged = 2 };

std::string encrypt(const std::string& plain);
// Clears *plain (when given) at once; fills it only after the whole container
// was authenticated. plain may be null to verify only.
int decrypt(const std::string& sealed, std::string* plain);
bool looks_sealed(const std::string& data);  // long enough and starts with the magic

}  // namespace savecrypt
