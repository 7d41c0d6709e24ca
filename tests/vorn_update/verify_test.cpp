/*
 * Exercises envelope parsing, trusted keys, strict Base64, signature checks and manifest rules
 * with fixed seeds, so results repeat from run to run. Builders give a release that passes, and
 * most refusals come from changing a detail of it and expecting a particular error. The
 * verify_signed tests follow the order of its steps: key, signature, manifest text, target,
 * sequence, then the manifest's own rules, with the first failing step deciding the error. Several
 * signatures are computed by hand with libsodium's scalar and point functions, because they
 * satisfy the bare Ed25519 equation and must still be refused.
 */
#include "vorn_update/verify.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "signing.hpp"
#include "vorn_update/crypto.hpp"

namespace {

using vorn_test::base64;
using vorn_test::Signer;
using vorn_update::Chunk;
using vorn_update::Edition;
using vorn_update::ExpectedTarget;
using vorn_update::File;
using vorn_update::Manifest;
using vorn_update::Platform;
using vorn_update::Product;
using vorn_update::Signed;
using vorn_update::TrustedKey;
using vorn_update::UpdateError;
using vorn_update::validate_manifest;
using vorn_update::verify_signed;

using Bytes32 = std::array<std::uint8_t, 32>;

// The parse result is dereferenced unchecked, so name must be a valid edition.
Product game(std::string_view name) { return Product::game(*Edition::parse(name)); }

Chunk chunk(std::uint32_t size, std::uint8_t id = 1) {
  Chunk c;
  c.hash.fill(id);
  c.size = size;
  return c;
}

// The declared size is the sum of the chunk sizes, so a file is consistent until a test changes
// one of them.
File file(std::string path, std::vector<std::uint32_t> sizes, bool executable = false) {
  File f;
  f.path = std::move(path);
  f.executable = executable;
  for (const std::uint32_t size : sizes) {
    // The id is the chunk's index, so the first chunks of two files share a hash even when their
    // sizes differ, as 100 and 7 do in release().
    f.chunks.push_back(chunk(size, static_cast<std::uint8_t>(f.chunks.size())));
    f.size += size;
  }
  return f;
}

// The defaults match expect_main() and pass validation; vorn.exe comes to 100 + 20 = 120 bytes,
// the number the size tests work around.
Manifest release(Product product = game("main"), Platform platform = Platform::WindowsX86_64,
                 std::uint64_t sequence = 10) {
  Manifest m;
  m.product = std::move(product);
  m.platform = platform;
  m.version = "2.0";
  m.sequence = sequence;
  m.run = "vorn.exe";
  m.files = {file("vorn.exe", {100, 20}, true), file("data/level.pak", {7})};
  return m;
}

// Without min_sequence every sequence is accepted, 0 included.
ExpectedTarget expect_main(std::optional<std::uint64_t> min_sequence = std::nullopt) {
  return {game("main"), Platform::WindowsX86_64, min_sequence};
}

Bytes32 bytes32(std::initializer_list<std::uint8_t> head, std::uint8_t last = 0) {
  Bytes32 b{};
  std::copy(head.begin(), head.end(), b.begin());
  // A zero leaves the byte as head set it, which the order 2 point needs: its 32-byte head ends in
  // 0x7f.
  if (last) b[31] = last;
  return b;
}

// Borrows the chunk hash parser, since a hash and an encoded point are both 32 bytes.
Bytes32 from_hex(std::string_view hex) { return *vorn_update::parse_chunk_hash(hex); }

ExpectedTarget expect_launcher(std::optional<std::uint64_t> min_sequence = std::nullopt) {
  return {Product::launcher(), Platform::WindowsX86_64, min_sequence};
}

// A fixture with one trusted signer, one untrusted one, and a signed release.
class VerifyTest : public testing::Test {
 protected:
  Signer trusted_signer{7};
  Signer other_signer{8};
  // Members are initialised in declaration order, so this must stay below trusted_signer.
  std::vector<TrustedKey> trusted{trusted_signer.trusted()};
  std::string body = vorn_update::write_manifest_json(release());
};

// ---- the envelope's JSON form ----

TEST(ParseSigned, ReadsObjectAndArrayForms) {
  const Signed want{"k", "b\n\"\x01", "s"};
  // The second text has its fields in another order and an unknown nested one that must be
  // skipped. The third is the array form, where position decides: key, body, signature, with white
  // space allowed around it.
  for (const std::string json : {R"({"key":"k","body":"b\n\"\u0001","signature":"s"})",
                                 R"({"signature":"s","x":{"y":[null]},"body":"b\n\"\u0001","key":"k"})",
                                 R"( ["k","b\n\"\u0001","s"] )" "\n"}) {
    const auto envelope = vorn_update::parse_signed(json);
    ASSERT_TRUE(envelope) << json << ": " << envelope.error();
    EXPECT_EQ(*envelope, want);
  }
}

TEST(ParseSigned, RefusesWithTheReaderMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"key":"k","body":"b"})", "missing field `signature`"},
      {R"({"body":"b"})", "missing field `key`"},
      {R"({"key":"k","key":"k","body":"b","signature":"s"})", "duplicate field `key`"},
      {R"(["k","b"])", "invalid length 2, expected struct Signed with 3 elements"},
      {R"(["k","b","s","t"])", "invalid length 4 or more, expected struct Signed with 3 elements"},
      {R"({"key":1,"body":"b","signature":"s"})", "invalid type: integer `1`, expected a string"},
      {R"({"key":"k","body":{},"signature":"s"})", "invalid type: map, expected a string"},
      {R"("k")", "invalid type: string \"k\", expected struct Signed"},
      {R"({"key":"k","body":"b","signature":"s"}x)", "trailing characters"},
  };
  // The reader's messages end in a line and a column. The pattern insists on them but splits them
  // off, so the table holds just the reason.
  static const std::regex position(R"((.*) at line \d+ column \d+)");
  for (const auto& [json, message] : cases) {
    const auto envelope = vorn_update::parse_signed(json);
    ASSERT_FALSE(envelope) << json;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(envelope.error(), match, position)) << envelope.error();
    EXPECT_EQ(match[1].str(), message);
  }
  // The same words appear in the type and length errors above.
  EXPECT_EQ(vorn_update::signed_expecting(), "struct Signed");
}

// ---- trusted keys ----

TEST(ParseTrustedKey, TrimsUnicodeWhiteSpaceAroundTheKey) {
  const Signer signer(3);
  const std::string key = signer.key_text();
  // The multi-byte sequences are UTF-8 for no-break space, em space, ideographic space and next
  // line, none of which an ASCII-only trim would remove.
  for (const std::string& line : {key, " " + key + " ", "\t" + key + "\r\n", key + "\r", "\v\f" + key,
                                 "\xc2\xa0" + key + "\xe2\x80\x83", "\xe3\x80\x80" + key + "\xc2\x85"}) {
    const auto parsed = vorn_update::parse_trusted_key(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->bytes(), signer.public_key());
  }
}

// A key text with one of '+' or '/', so that the URL-safe spelling differs.
std::string key_with_url_unsafe_characters() {
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop could not
  // end.
  for (int seed = 1; seed < 256; ++seed) {
    const std::string text = Signer(static_cast<std::uint8_t>(seed)).key_text();
    if (text.find_first_of("+/") != std::string::npos) return text;
  }
  ADD_FAILURE() << "no seed gives a key with '+' or '/'";
  return {};
}

std::string url_safe(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// The same bytes with non-zero unused bits in the last character before the padding.
std::string with_unused_bits(std::string text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The text must have padding. 32 bytes are 256 bits in 43 characters of 6 bits, which leaves 2
  // bits unused; 64 bytes leave 4 in 86 characters.
  const std::size_t last = text.find('=') - 1;
  // Canonical text has those bits at zero, so the index is even and the OR moves to the next
  // letter, for example from A (0) to B (1). A lenient decoder would return the same bytes for
  // both.
  text[last] = alphabet[alphabet.find(text[last]) | 1];
  return text;
}

// Key texts that are not a strict Base64 spelling of 32 bytes.
std::vector<std::string> malformed_key_texts(const std::string& key) {
  // 31 and 33 bytes also encode to 44 characters, as 32 do, so a check of the text length alone
  // would let them through.
  const std::vector<std::uint8_t> bytes31(31, 5), bytes33(33, 5);
  return {url_safe(key_with_url_unsafe_characters()),
          key.substr(0, 43),                // without its '='
          key + "=",                        // padding too long
          key.substr(0, 20) + " " + key.substr(20),
          key.substr(0, 20) + "\n" + key.substr(20),
          with_unused_bits(key),
          base64(bytes31),
          base64(bytes33),
          "",
          "#" + key};
}

// The same list is used against the key in an envelope further down, so both places hold to one
// spelling.
TEST(ParseTrustedKey, RefusesMalformedKeyTexts) {
  const Signer signer(3);
  for (const std::string& line : malformed_key_texts(signer.key_text())) {
    EXPECT_FALSE(vorn_update::parse_trusted_key(line)) << line;
  }
}

TEST(ParseTrustedKey, RefusesBytesThatAreNoCurvePoint) {
  // y = 2 has no x on the curve.
  EXPECT_FALSE(vorn_update::parse_trusted_key(base64(bytes32({2}))));
}

// These are real points on the curve, so reading them as keys succeeds; the refusal comes when a
// signature is checked. An encoding is the y coordinate in little-endian order with the sign of x
// in the top bit: y = 1 is the identity, y = p - 1 has order 2 and y = 0 has order 4.
TEST(ParseTrustedKey, AcceptsPointsOfSmallOrder) {
  const Bytes32 small_order[] = {
      bytes32({1}),                                                                        // identity
      bytes32({0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),  // order 2
      bytes32({0}),                                                                        // order 4
      from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),         // order 8
  };
  for (const Bytes32& point : small_order) {
    const auto key = vorn_update::parse_trusted_key(base64(point));
    ASSERT_TRUE(key) << base64(point);
    EXPECT_EQ(key->bytes(), point);
  }
}

// ---- Base64 ----

TEST(Base64, StrictStandardAlphabetWithCanonicalPadding) {
  // The last text uses both '+' and '/', the two characters in which the URL-safe alphabet
  // differs.
  const std::pair<std::string, std::string> accepted[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"}};
  for (const auto& [text, plain] : accepted) {
    const auto bytes = vorn_update::base64_decode_strict(text);
    ASSERT_TRUE(bytes) << text;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), plain);
  }
  // "Zh==" and "Zm9=" have the right shape but set unused bits: h is 33, binary 100001, and its
  // low four bits must be zero, as they are in g (32). The last entry gives its length explicitly
  // so that the NUL is part of the text.
  for (const std::string& refused : std::vector<std::string>{"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Zm8", "Z", "-_-_", "Zm9v\n", " Zm9v",
                                    "Zm 9v", "Zm9v====", "=Zm9v", "Zg==Zg==", std::string("Zm9v\0", 5)}) {
    EXPECT_FALSE(vorn_update::base64_decode_strict(refused)) << refused;
  }
}

// ---- verify_signed: keys ----

TEST_F(VerifyTest, GivesTheManifestOfAGoodEnvelope) {
  const auto m = verify_signed(trusted_signer.envelope(body), trusted, expect_main());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, release());
}

TEST_F(VerifyTest, FindsTheSignerAnywhereInTheTrustedList) {
  const std::vector<TrustedKey> list{other_signer.trusted(), Signer(9).trusted(), trusted_signer.trusted()};
  EXPECT_TRUE(verify_signed(trusted_signer.envelope(body), list, expect_main()));
}

TEST_F(VerifyTest, EmptyTrustedListKnowsNoKey) {
  // The signature is good, so the empty list is the sole cause of the error.
  const auto m = verify_signed(trusted_signer.envelope(body), {}, expect_main());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), UpdateError(UpdateError::UnknownKey{}));
}

// White space that parse_trusted_key trims from a trusted key is refused around the key in an
// envelope.
TEST_F(VerifyTest, KeyTextMustBeTheExactStrictSpelling) {
  std::vector<std::string> texts = malformed_key_texts(trusted_signer.key_text());
  for (const std::string& text : {" " + trusted_signer.key_text(), trusted_signer.key_text() + " ",
                                  trusted_signer.key_text() + "\n", "\r\n" + trusted_signer.key_text()}) {
    texts.push_back(text);
  }
  for (const std::string& key_text : texts) {
    Signed envelope = trusted_signer.envelope(body);
    envelope.key = key_text;
    const auto m = verify_signed(envelope, trusted, expect_main());
    ASSERT_FALSE(m) << key_text;
    EXPECT_TRUE(m.error().is<UpdateError::UnknownKey>()) << key_text;
  }
}

TEST_F(VerifyTest, UnknownKeyNamedIsRefusedBeforeTheSignatureIsLookedAt) {
  Signed envelope = trusted_signer.envelope(body);  // a good signature by a trusted key
  envelope.key = other_signer.key_text();
  EXPECT_EQ(verify_signed(envelope, trusted, expect_main()).error(), UpdateError(UpdateError::UnknownKey{}));
  // With both key and signature wrong the error is still about the key, which proves the order of
  // the two checks.
  envelope.signature = "not base64";
  EXPECT_EQ(verify_signed(envelope, trusted, expect_main()).error(), UpdateError(UpdateError::UnknownKey{}));
}

// ---- verify_signed: signatures ----

TEST_F(VerifyTest, SignatureTextMustDecodeToSixtyFourBytes) {
  const Signed good = trusted_signer.envelope(body);
  const auto raw = *vorn_update::base64_decode_strict(good.signature);
  const std::vector<std::uint8_t> short_sig(raw.begin(), raw.end() - 1);
  std::vector<std::uint8_t> long_sig(raw.begin(), raw.end());
  long_sig.push_back(0);
  // 64 bytes encode to 88 characters, so the first 86 are the text without its "==". The others
  // are 63 and 65 bytes, added white space and set unused bits.
  for (const std::string& text : {std::string(), base64(short_sig), base64(long_sig), good.signature.substr(0, 86),
                                  good.signature + "\n", " " + good.signature, with_unused_bits(good.signature)}) {
    Signed envelope = good;
    envelope.signature = text;
    EXPECT_EQ(verify_signed(envelope, trusted, expect_main()).error(), UpdateError(UpdateError::BadSignature{}))
        << text;
  }
}

TEST_F(VerifyTest, AnyChangeToTheSignedBytesBreaksTheSignature) {
  const Signed good = trusted_signer.envelope(body);
  std::vector<Signed> broken;
  for (const std::size_t at : {std::size_t{0}, body.size() / 2, body.size() - 1}) {
    Signed changed = good;
    // One flipped bit at the start, the middle and the end. The changed body may no longer be
    // valid JSON, but the signature is checked first, so that must not show in the error.
    changed.body[at] ^= 0x01;
    broken.push_back(changed);
  }
  Signed line_feed = good;
  line_feed.body += "\n";
  broken.push_back(line_feed);
  // Signatures over the body alone, without the NUL, without the tag, or by an untrusted key.
  for (const auto& message : {vorn_test::signed_message(body, "", false), vorn_test::signed_message(body, "", true),
                              vorn_test::signed_message(body, vorn_update::kSignatureTag, false)}) {
    // The trusted key signs here each time, so the framing of the message is all that is wrong.
    Signed envelope = good;
    envelope.signature = base64(trusted_signer.sign_bytes(message));
    broken.push_back(envelope);
  }
  Signed foreign = good;
  // The envelope still names the trusted key, so it passes the key check and fails at the
  // signature.
  foreign.signature = base64(other_signer.sign(body));
  broken.push_back(foreign);

  for (const Signed& envelope : broken) {
    EXPECT_EQ(verify_signed(envelope, trusted, expect_main()).error(), UpdateError(UpdateError::BadSignature{}));
  }
}

// The group order L, little-endian.
constexpr Bytes32 kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Ed25519 turns a 64-byte SHA-512 digest into a scalar by reducing it modulo L.
Bytes32 reduce_hash(std::span<const std::uint8_t> input) {
  std::array<std::uint8_t, 64> wide{};
  crypto_hash_sha512(wide.data(), input.data(), input.size());
  Bytes32 scalar{};
  crypto_core_ed25519_scalar_reduce(scalar.data(), wide.data());
  return scalar;
}

// k = H(R || A || M) mod L, as every verifier computes it.
Bytes32 challenge(const Bytes32& r, const Bytes32& a, std::span<const std::uint8_t> message) {
  // The order R, A, M is fixed by the scheme; another order gives another scalar, and the
  // signatures built below would fail for the wrong reason.
  std::vector<std::uint8_t> input(r.begin(), r.end());
  input.insert(input.end(), a.begin(), a.end());
  input.insert(input.end(), message.begin(), message.end());
  return reduce_hash(input);
}

TEST_F(VerifyTest, RefusesANonCanonicalScalar) {
  const Signed good = trusted_signer.envelope(body);
  // Bytes 0 to 31 are R and bytes 32 to 63 are s, little-endian.
  auto sig = *vorn_update::base64_decode_strict(good.signature);
  // s + L names the same scalar, so a verifier that reduces s would accept it.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds byte by byte from the lowest, passing on what exceeds 255: 0xf0 + 0xed = 0x1dd stores
    // 0xdd and carries 1.
    const unsigned sum = sig[32 + i] + kOrder[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // s is below L and L is below 2^253, so the sum is below 2^254 and fits in 32 bytes. A carry
  // left over would mean a truncated value, not s + L.
  ASSERT_EQ(carry, 0u);
  Signed envelope = good;
  envelope.signature = base64(sig);
  EXPECT_EQ(verify_signed(envelope, trusted, expect_main()).error(), UpdateError(UpdateError::BadSignature{}));
}

TEST_F(VerifyTest, RefusesASmallOrderR) {
  // R = identity and s = k·a satisfy s·B = R + k·A: only the small-order check refuses it.
  std::array<std::uint8_t, 64> expanded{};
  // The private scalar is not stored in the key, so it is derived again from the first half of the
  // seed's SHA-512.
  crypto_hash_sha512(expanded.data(), trusted_signer.seed().data(), 32);
  // Standard Ed25519 clamping: clear the low three bits and the top bit, then set the second
  // highest. Without it a would not belong to the public key.
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  std::array<std::uint8_t, 64> wide{};
  // The reduction takes 64 bytes, so the scalar is extended with zeros. Reducing it changes
  // nothing in a·B, because B has order L.
  std::copy_n(expanded.begin(), 32, wide.begin());
  Bytes32 a{};
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());

  const Bytes32 r = bytes32({1});
  const auto message = vorn_test::signed_message(body);
  // k depends on R, which is fixed beforehand, so s can be worked out directly from k and a.
  const Bytes32 k = challenge(r, trusted_signer.public_key(), message);
  Bytes32 s{};
  crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());

  Bytes32 sb{}, ka{};
  // The noclamp variants multiply by the scalar exactly as given; clamping would change s and k
  // and spoil the comparison.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), trusted_signer.public_key().data()), 0);
  // Adding the identity R changes nothing, so s·B = k·A is the whole equation. Should this fail,
  // the refusal below would prove nothing about the small-order check.
  ASSERT_EQ(sb, ka) << "the forged signature would pass an equation-only check";

  std::vector<std::uint8_t> sig(r.begin(), r.end());
  // A signature is R followed by s.
  sig.insert(sig.end(), s.begin(), s.end());
  Signed envelope = trusted_signer.envelope(body);
  envelope.signature = base64(sig);
  EXPECT_EQ(verify_signed(envelope, trusted, expect_main()).error(), UpdateError(UpdateError::BadSignature{}));
}

// The key is accepted into the list, so the error must be BadSignature and not UnknownKey.
TEST_F(VerifyTest, SmallOrderKeyIsTrustedButSignsNothing) {
  // Under the identity key, R = r·B with s = r satisfies the equation for every message.
  const Bytes32 identity = bytes32({1});
  const auto key = vorn_update::parse_trusted_key(base64(identity));
  ASSERT_TRUE(key);
  // Any fixed scalar will do. R becomes an ordinary point and k·A is the identity, so the refusal
  // has to come from the check on the key, not from one on R.
  const Bytes32 r = reduce_hash(std::vector<std::uint8_t>{1, 2, 3});
  Bytes32 big_r{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r.data()), 0);
  std::vector<std::uint8_t> sig(big_r.begin(), big_r.end());
  sig.insert(sig.end(), r.begin(), r.end());

  const Signed envelope{base64(identity), body, base64(sig)};
  const std::vector<TrustedKey> list{*key};
  EXPECT_EQ(verify_signed(envelope, list, expect_main()).error(), UpdateError(UpdateError::BadSignature{}));
}

// ---- verify_signed: the body ----

TEST_F(VerifyTest, SignedGarbageIsUnreadableWithTheReaderText) {
  // Each text is properly signed, so the signature step passes and the manifest reader is reached.
  // The last one is a good manifest with one character after its end.
  for (const std::string& garbage : std::vector<std::string>{"not json", "", R"({"product":"launcher"})", body + "x"}) {
    const auto m = verify_signed(trusted_signer.envelope(garbage), trusted, expect_main());
    ASSERT_FALSE(m);
    const auto* unreadable = m.error().get<UpdateError::Unreadable>();
    ASSERT_NE(unreadable, nullptr) << garbage;
    // The reader's message must arrive unchanged.
    EXPECT_EQ(unreadable->reason, vorn_update::parse_manifest(garbage).error());
  }
}

TEST_F(VerifyTest, BodyEscapesAreResolvedBeforeVerifying) {
  const Signed envelope = trusted_signer.envelope(body);
  std::string escaped_body;
  // Quotes have to be escaped inside a JSON string, slashes may be. Both must be undone, since the
  // signature covers the plain body and not its escaped spelling.
  for (const char c : body) escaped_body += c == '"' ? std::string("\\\"") : c == '/' ? std::string("\\/") : std::string(1, c);
  const std::string json =
      R"({"key":")" + envelope.key + R"(","body":")" + escaped_body + R"(","signature":")" + envelope.signature + R"("})";
  const auto parsed = vorn_update::parse_signed(json);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->body, body);
  EXPECT_TRUE(verify_signed(*parsed, trusted, expect_main()));
}

TEST_F(VerifyTest, WrongTargetNamesBothTargets) {
  struct Case {
    Manifest manifest;
    ExpectedTarget expected;
    std::string expected_text;
    std::string found_text;
  };
  // The cases differ from the expected target in product and platform, platform alone, edition
  // alone, and both again with the launcher expected. "mains" begins with "main", so a prefix
  // comparison would wrongly accept it.
  const std::vector<Case> cases = {
      {release(Product::launcher(), Platform::LinuxX86_64), expect_main(), "Game(Edition(\"main\")) WindowsX86_64",
       "Launcher LinuxX86_64"},
      {release(game("main"), Platform::MacosArm64), expect_main(), "Game(Edition(\"main\")) WindowsX86_64",
       "Game(Edition(\"main\")) MacosArm64"},
      {release(game("mains")), expect_main(), "Game(Edition(\"main\")) WindowsX86_64",
       "Game(Edition(\"mains\")) WindowsX86_64"},
      {release(game("main"), Platform::MacosX86_64), expect_launcher(),
       "Launcher WindowsX86_64", "Game(Edition(\"main\")) MacosX86_64"},
  };
  for (const Case& c : cases) {
    const auto m = verify_signed(trusted_signer.envelope(vorn_update::write_manifest_json(c.manifest)), trusted,
                                 c.expected);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), UpdateError(UpdateError::WrongTarget{c.expected_text, c.found_text}));
  }
}

TEST_F(VerifyTest, OlderCarriesTheLowestAndTheFoundSequence) {
  const auto sign = [&](std::uint64_t sequence) {
    return trusted_signer.envelope(vorn_update::write_manifest_json(release(game("main"), Platform::WindowsX86_64, sequence)));
  };
  // The error holds the lowest accepted sequence first and the found one second; a sequence equal
  // to the lowest passes.
  EXPECT_EQ(verify_signed(sign(9), trusted, expect_main(10)).error(), UpdateError(UpdateError::Older{10, 9}));
  EXPECT_TRUE(verify_signed(sign(10), trusted, expect_main(10)));
  EXPECT_TRUE(verify_signed(sign(11), trusted, expect_main(10)));
  EXPECT_TRUE(verify_signed(sign(0), trusted, expect_main()));
  // As doubles, the largest value and the one below it both round to 2^64, so these two checks
  // fail if a sequence loses precision in writing, reading or comparing.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(verify_signed(sign(kMax - 1), trusted, expect_main(kMax)).error(),
            UpdateError(UpdateError::Older{kMax, kMax - 1}));
  EXPECT_TRUE(verify_signed(sign(kMax), trusted, expect_main(kMax)));
}

// One manifest is wrong in three ways. The expectation is then loosened one step at a time, so
// each call shows the next error in the order.
TEST_F(VerifyTest, FirstFailingStepDecides) {
  Manifest bad_path = release(Product::launcher(), Platform::WindowsX86_64, 1);
  bad_path.files[1].path = "../evil";
  const std::string text = vorn_update::write_manifest_json(bad_path);
  // Wrong product wins over an older sequence and a bad path; an older sequence over a bad path.
  EXPECT_TRUE(verify_signed(trusted_signer.envelope(text), trusted, expect_main(5)).error().is<UpdateError::WrongTarget>());
  // The product now fits, which leaves sequence 1 below the lowest, 5.
  const ExpectedTarget launcher{Product::launcher(), Platform::WindowsX86_64, 5};
  EXPECT_EQ(verify_signed(trusted_signer.envelope(text), trusted, launcher).error(), UpdateError(UpdateError::Older{5, 1}));
  // Without a lowest sequence the path is the first thing left to refuse.
  const ExpectedTarget any_launcher{Product::launcher(), Platform::WindowsX86_64, std::nullopt};
  EXPECT_EQ(verify_signed(trusted_signer.envelope(text), trusted, any_launcher).error(),
            UpdateError(UpdateError::BadPath{"../evil"}));
}

// ---- validate_manifest ----

Manifest with_paths(std::vector<std::string> paths) {
  Manifest m = release();
  m.files.clear();
  for (std::string& path : paths) m.files.push_back(file(std::move(path), {1}));
  // Added last, so a bad path in front of it is met first, and present so that an accepted list
  // also satisfies the run check.
  m.files.push_back(file("vorn.exe", {1}, true));
  return m;
}

TEST(ValidateManifest, RefusesPathsThatLeaveOrBreakTheFolder) {
  // Colons and backslashes are refused wherever they stand, as are empty, "." and ".." components.
  // Strings with a NUL are built with a length, or they would end before it.
  const std::string bad[] = {"",     "/a",     "a/",     "a//b",   ".",       "./a", "a/.",  "..",
                             "../a", "a/../b", "a/..",   "C:/x",   "c:",      "a:b", "a\\b", "\\a",
                             "/",    "//",     std::string("a\0b", 3), std::string(1, '\0')};
  for (const std::string& path : bad) {
    // "x:y" is bad as well but comes later, so the error must name the first bad path.
    EXPECT_EQ(validate_manifest(with_paths({"ok.txt", path, "x:y"})).error(), UpdateError(UpdateError::BadPath{path}))
        << path;
  }
}

// A component is refused when it is exactly "." or "..", not when it merely contains dots. A
// trailing space and the name CON are accepted too.
TEST(ValidateManifest, AcceptsDotsThatAreJustNames) {
  for (const std::string path : {"...", "a.b", "a/.../b", ".hidden", "a./b.", "..a", "a..", "d\xc3\xa9j\xc3\xa0/\xe6\x97\xa5.txt",
                                 "CON", "name ", "a/b/c/d/e"}) {
    EXPECT_TRUE(validate_manifest(with_paths({path}))) << path;
  }
}

TEST(ValidateManifest, DuplicatesIgnoreLetterCaseAndCarryTheLaterPath) {
  const std::pair<std::string, std::string> pairs[] = {
      {"Data/A.txt", "data/a.TXT"},
      {"\xc3\x84.txt", "\xc3\xa4.txt"},                                       // Ä, ä
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ, οδος with final sigma
      {"\xc4\xb0", "i\xcc\x87"},                                              // İ, i + combining dot
      {"same", "same"},
  };
  for (const auto& [first, second] : pairs) {
    // "other" stands between the two, so comparing neighbours would not find the pair. The error
    // carries the second path in its own spelling, not lowered.
    EXPECT_EQ(validate_manifest(with_paths({first, "other", second})).error(),
              UpdateError(UpdateError::DuplicatePath{second}))
        << second;
  }
  // A non-final small sigma is another letter than the final one.
  EXPECT_TRUE(validate_manifest(with_paths({"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"})));
  // The run file is part of the same list.
  EXPECT_EQ(validate_manifest(with_paths({"VORN.EXE"})).error(), UpdateError(UpdateError::DuplicatePath{"vorn.exe"}));
}

TEST(ValidateManifest, ChunkSizesMustAddUpAndNeverBeZero) {
  Manifest m = release();
  // No chunks and size 0 is the one valid form of an empty file.
  m.files.push_back(file("empty", {}));
  EXPECT_TRUE(validate_manifest(m));

  Manifest zero_chunk = release();
  // 0 = 0 adds up here, so it is the zero chunk itself that is refused, though the error is the
  // same as for a wrong sum.
  zero_chunk.files.push_back(file("empty", {0}));
  EXPECT_EQ(validate_manifest(zero_chunk).error(), UpdateError(UpdateError::SizeMismatch{"empty"}));

  Manifest zero_among = release();
  // 3 + 0 + 4 matches the declared 7; again the zero chunk is the reason.
  zero_among.files.push_back(file("z", {3, 0, 4}));
  EXPECT_EQ(validate_manifest(zero_among).error(), UpdateError(UpdateError::SizeMismatch{"z"}));

  // The chunks add up to 120, so the sizes are one too few, one too many, and zero.
  for (const std::uint64_t size : {std::uint64_t{119}, std::uint64_t{121}, std::uint64_t{0}}) {
    Manifest off = release();
    off.files[0].size = size;
    EXPECT_EQ(validate_manifest(off).error(), UpdateError(UpdateError::SizeMismatch{"vorn.exe"})) << size;
  }

  // Sums beyond 32 bits are added in 64.
  Manifest big = release();
  // The sum is 2 × 4294967295 + 2 = 2^33, whose low 32 bits are all zero, so a 32-bit sum would
  // come out as 0.
  big.files.push_back(file("big", {4294967295u, 4294967295u, 2}));
  EXPECT_EQ(big.files.back().size, 8589934592u);
  EXPECT_TRUE(validate_manifest(big));
}

TEST(ValidateManifest, FilesAreCheckedOneByOneInOrder) {
  Manifest m = release();
  m.files.insert(m.files.begin(), file("first", {2}));
  // Its chunks come to 2. The list also holds a bad path and a duplicate of "first", so checking
  // all paths before any size would report something else.
  m.files.front().size = 3;
  m.files.push_back(file("a//b", {1}));
  m.files.push_back(file("FIRST", {1}));
  EXPECT_EQ(validate_manifest(m).error(), UpdateError(UpdateError::SizeMismatch{"first"}));
}

TEST(ValidateManifest, RunMustNameAnExecutableFileByteForByte) {
  Manifest empty = release();
  empty.files.clear();
  EXPECT_EQ(validate_manifest(empty).error(), UpdateError(UpdateError::NoRun{"vorn.exe"}));

  Manifest not_executable = release();
  not_executable.files[0].executable = false;
  // Another executable file does not help: run itself must name one.
  not_executable.files[1].executable = true;
  EXPECT_EQ(validate_manifest(not_executable).error(), UpdateError(UpdateError::NoRun{"vorn.exe"}));

  // Unlike the duplicate check, the search for the run file respects letter case.
  Manifest other_case = release();
  other_case.run = "Vorn.exe";
  EXPECT_EQ(validate_manifest(other_case).error(), UpdateError(UpdateError::NoRun{"Vorn.exe"}));

  // The run file may stand anywhere in the list.
  Manifest later = release();
  later.run = "data/level.pak";
  later.files[1].executable = true;
  EXPECT_TRUE(validate_manifest(later));
}

// An empty version, sequence 0 and another product and platform all pass, since target and
// sequence are matters for verify_signed.
TEST(ValidateManifest, LooksAtNothingElse) {
  Manifest m = release(Product::launcher(), Platform::MacosX86_64, 0);
  m.version = "";
  EXPECT_TRUE(validate_manifest(m));
}

}  // namespace
