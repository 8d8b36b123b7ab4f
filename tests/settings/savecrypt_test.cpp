// savecrypt: the container layout byte for byte, authentication of every
// byte, and the result codes.
#include "settings/savecrypt.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace {

// The key as the format defines it, computed here independently of the
// module: the unkeyed BLAKE2b-256 hash of the 48 bytes of key material.
void reference_key(unsigned char key[32]) {
  const char* hex = BRIMWALL_SEAL_KEY_HEX;
  unsigned char material[48];
  size_t len = 0;
  // The 96 digits give exactly the 48 bytes of the buffer. ASSERT_EQ needs a function returning
  // void, so the key goes back through the array parameter.
  ASSERT_EQ(sodium_hex2bin(material, sizeof material, hex, 96, nullptr, &len, nullptr), 0);
  ASSERT_EQ(len, 48u);
  crypto_generichash(key, 32, material, sizeof material, nullptr, 0);
}

TEST(Savecrypt, LayoutDecryptsWithTheReferenceConstruction) {
  const std::string text = "params=1\n ÄÖÜ";
  const std::string c = savecrypt::encrypt(text);
  // The fixed part is 4 bytes of magic, 1 of version, 24 of nonce and 16 of tag, 45 in all. The
  // stream cipher adds no padding, so the rest is as long as the text in bytes.
  ASSERT_EQ(c.size(), 45 + text.size());
  EXPECT_EQ(c.substr(0, 4), "QRNS");
  EXPECT_EQ(c[4], '\x01');
  unsigned char key[32];
  reference_key(key);
  const auto* in = reinterpret_cast<const unsigned char*>(c.data());
  std::string out(text.size(), '\0');
  // The tag stands before the ciphertext, at 29 against 45, so the detached call is needed; the
  // combined one expects it behind. The additional data is null, so the header is not bound by the
  // tag.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                reinterpret_cast<unsigned char*>(out.data()), nullptr, in + 45, text.size(),
                in + 29, nullptr, 0, in + 5, key),
            0);
  EXPECT_EQ(out, text);
}

TEST(Savecrypt, ReadsAContainerSealedByTheReferenceConstruction) {
  const std::string text = "theme=light\n";
  unsigned char key[32];
  reference_key(key);
  std::string c = "QRNS\x01";
  c += std::string(24, '\x5a');  // any nonce
  std::string tag(16, '\0'), cipher(text.size(), '\0');
  // The nonce is read out of c at offset 5, so it has to be in place before this call; tag and
  // ciphertext are appended only afterwards.
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
      reinterpret_cast<unsigned char*>(cipher.data()), reinterpret_cast<unsigned char*>(tag.data()),
      nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0,
      nullptr, reinterpret_cast<const unsigned char*>(c.data() + 5), key);
  c += tag + cipher;
  std::string plain;
  EXPECT_EQ(savecrypt::decrypt(c, &plain), savecrypt::Result::Ok);
  EXPECT_EQ(plain, text);
}

TEST(Savecrypt, RoundTripsAndFreshNonces) {
  // The empty text is a case of its own: it seals to 45 bytes and must come back as Ok, not as
  // Result::Empty, which is for a container of no bytes.
  for (const std::string& text : {std::string(" ÄÖÜ"), std::string(), std::string(5000, '\0')}) {
    const std::string a = savecrypt::encrypt(text), b = savecrypt::encrypt(text);
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(5, 24), b.substr(5, 24));
    for (const std::string& c : {a, b}) {
      // The old content shows that decrypt replaces the target and does not append to it.
      std::string plain = "old";
      EXPECT_EQ(savecrypt::decrypt(c, &plain), savecrypt::Result::Ok);
      EXPECT_EQ(plain, text);
      EXPECT_TRUE(savecrypt::looks_sealed(c));
      // A null target is allowed and still gives the full verdict.
      EXPECT_EQ(savecrypt::decrypt(c, nullptr), savecrypt::Result::Ok);
    }
  }
}

TEST(Savecrypt, EveryFlippedBitIsDetected) {
  const std::string c = savecrypt::encrypt("gang=0\n");
  // The 7 bytes of text make a container of 52, so 416 variants are tried, among them broken magic
  // and version bytes.
  for (size_t i = 0; i < c.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      std::string d = c;
      d[i] = static_cast<char>(d[i] ^ (1 << bit));
      std::string plain = "prefilled";
      ASSERT_EQ(savecrypt::decrypt(d, &plain), savecrypt::Result::Damaged) << "byte " << i << " bit " << bit;
      ASSERT_TRUE(plain.empty());  // cleared before any check, never filled
    }
}

TEST(Savecrypt, ShortForeignAndTruncatedInputs) {
  std::string plain = "x";
  EXPECT_EQ(savecrypt::decrypt("", &plain), savecrypt::Result::Empty);
  EXPECT_TRUE(plain.empty());
  const std::string c = savecrypt::encrypt("abc");
  // Starts at 1 because length 0 is Empty. The container has 48 bytes, so 45 to 47 keep a complete
  // header and must fail on the tag.
  for (size_t n = 1; n < c.size(); ++n) EXPECT_EQ(savecrypt::decrypt(c.substr(0, n), nullptr), savecrypt::Result::Damaged) << n;
  EXPECT_EQ(savecrypt::decrypt(c + "x", nullptr), savecrypt::Result::Damaged);

  // With the filler the text has 74 bytes, more than the 45 of the smallest container, so its
  // content and not its length must give it away.
  const std::string plain_file = "params=0,0,1\npreset=b:lpreset_max\n" + std::string(40, 'x');
  EXPECT_EQ(savecrypt::decrypt(plain_file, nullptr), savecrypt::Result::Damaged);
  EXPECT_FALSE(savecrypt::looks_sealed(plain_file));
  EXPECT_FALSE(savecrypt::looks_sealed(c.substr(0, 44)));
  std::string other_version = c;
  other_version[4] = '\x02';
  EXPECT_TRUE(savecrypt::looks_sealed(other_version));  // version is not looked at
  EXPECT_EQ(savecrypt::decrypt(other_version, nullptr), savecrypt::Result::Damaged);
}

}  // namespace
