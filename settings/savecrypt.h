#pragma once
// The sealed container around the settings text:
//   "QRNS" | 0x01 | 24-byte nonce | 16-byte Poly1305 tag | cipher text (N bytes)
// XChaCha20-Poly1305 under the BLAKE2b-256 hash of the built-in key material,
// a fresh nonce per seal. Reentrant, no state, no log lines.
#include <string>

namespace savecrypt {

// What decrypt found; the numbers are those the settings file reader uses.
enum class Result : int {
  Ok = 0,       // authenticated; the plain text was delivered
  Empty = 1,    // the input is empty
  Damaged = 2,  // not a valid container: too short, wrong magic or version, or authentication failed
};

std::string encrypt(const std::string& plain);
// Clears *plain (when given) at once; fills it only after the whole container
// was authenticated. plain may be null to verify only.
Result decrypt(const std::string& sealed, std::string* plain);
bool looks_sealed(const std::string& data);  // long enough and starts with the magic

}  // namespace savecrypt
