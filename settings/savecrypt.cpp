// The sealed settings container. Every local buffer that holds key material,
// the key or decrypted text is wiped with sodium_memzero as soon as it is no
// longer needed, so no copy of the key lingers in freed memory.
#include "settings/savecrypt.h"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#ifndef BRIMWALL_SEAL_KEY_HEX
#error "BRIMWALL_SEAL_KEY_HEX (96 hex digits of key material) must be set by the build"
#endif

namespace savecrypt {
namespace {

constexpr unsigned char kMagic[4] = {'Q', 'R', 'N', 'S'};
constexpr unsigned char kVersion = 0x01;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;     // 32
constexpr size_t kNonceAt = 5;
constexpr size_t kTagAt = kNonceAt + kNonceBytes;  // 29
constexpr size_t kHeaderBytes = kTagAt + kTagBytes;  // 45, the smallest container
static_assert(kNonceBytes == 24 && kTagBytes == 16 && kKeyBytes == 32);

constexpr size_t kSeedBytes = 32;
constexpr size_t kTagLabelBytes = 16;
constexpr size_t kMaterialBytes = kSeedBytes + kTagLabelBytes;

constexpr int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// The key material comes from the build (one value for every build that must
// read the same files): 32 bytes of seed material, then a 16-byte label.
constexpr std::array<unsigned char, kMaterialBytes> parse_material(const char* hex) {
  std::array<unsigned char, kMaterialBytes> out{};
  for (size_t i = 0; i < kMaterialBytes; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw "BRIMWALL_SEAL_KEY_HEX must be 96 hex digits";
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  if (hex[2 * kMaterialBytes] != '\0') throw "BRIMWALL_SEAL_KEY_HEX must be 96 hex digits";
  return out;
}

static_assert(sizeof(BRIMWALL_SEAL_KEY_HEX) == 2 * kMaterialBytes + 1,
              "BRIMWALL_SEAL_KEY_HEX must be 96 hex digits");

// key = BLAKE2b-256(seeds | label), unkeyed. Derived afresh for every call.
void derive_key(unsigned char key[kKeyBytes]) {
  static constexpr std::array<unsigned char, kMaterialBytes> kMaterial =
      parse_material(BRIMWALL_SEAL_KEY_HEX);
  static constexpr const unsigned char* kSeeds = kMaterial.data();
  static constexpr const unsigned char* kTag = kMaterial.data() + kSeedBytes;
  // Picks the fastest implementations once; the constructions used here work
  // without it, so its result does not matter.
  static const int kSodiumReady = sodium_init();
  (void)kSodiumReady;
  unsigned char buf[kMaterialBytes];
  std::memcpy(buf, kSeeds, kSeedBytes);
  std::memcpy(buf + kSeedBytes, kTag, kTagLabelBytes);
  crypto_generichash(key, kKeyBytes, buf, sizeof buf, nullptr, 0);
  sodium_memzero(buf, sizeof buf);
}

// Six 32-bit draws from the system's random source, little-endian, then the
// monotonic clock XORed into bytes 0..7: two nonces drawn at different times
// differ even if the random source repeated itself.
void make_nonce(unsigned char nonce[kNonceBytes]) {
  std::random_device rd("default");
  for (size_t i = 0; i < 6; ++i) {
    uint32_t v = rd();
    for (size_t b = 0; b < 4; ++b) nonce[4 * i + b] = static_cast<unsigned char>(v >> (8 * b));
  }
  int64_t ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  for (size_t b = 0; b < 8; ++b)
    nonce[b] ^= static_cast<unsigned char>(static_cast<uint64_t>(ticks) >> (8 * b));
}

}  // namespace

std::string encrypt(const std::string& plain) {
  unsigned char key[kKeyBytes];
  derive_key(key);
  unsigned char nonce[kNonceBytes];
  make_nonce(nonce);
  const size_t n = plain.size();
  std::vector<unsigned char> cipher(n);
  // The library wants a cipher-text pointer even for an empty text.
  unsigned char no_cipher = 0;
  unsigned char tag[kTagBytes];
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      n ? cipher.data() : &no_cipher, tag, nullptr, reinterpret_cast<const unsigned char*>(plain.data()), n,
      nullptr, 0, nullptr, nonce, key);
  sodium_memzero(key, sizeof key);

  std::string out;
  out.reserve(kHeaderBytes + n);
  out.append(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
  out.push_back(static_cast<char>(kVersion));
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  out.append(reinterpret_cast<const char*>(tag), sizeof tag);
  out.append(reinterpret_cast<const char*>(cipher.data()), n);
  return out;
}

Result decrypt(const std::string& sealed, std::string* plain) {
  if (plain) plain->clear();
  if (sealed.empty()) return Result::Empty;
  if (sealed.size() < kHeaderBytes) return Result::Damaged;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0 || in[4] != kVersion) return Result::Damaged;

  unsigned char key[kKeyBytes];
  derive_key(key);
  const size_t n = sealed.size() - kHeaderBytes;
  std::vector<unsigned char> text(n);
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
      text.data(), nullptr, in + kHeaderBytes, n, in + kTagAt, nullptr, 0, in + kNonceAt, key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) {
    sodium_memzero(text.data(), text.size());
    return Result::Damaged;
  }
  if (plain) plain->assign(reinterpret_cast<const char*>(text.data()), n);
  sodium_memzero(text.data(), text.size());
  return Result::Ok;
}

bool looks_sealed(const std::string& data) {
  return data.size() >= kHeaderBytes && std::memcmp(data.data(), kMagic, sizeof kMagic) == 0;
}

}  // namespace savecrypt
