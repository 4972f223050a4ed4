/*
 * Turns events into the exact bytes that are hashed, signed and sent, and checks events that come
 * in. An id is the SHA-256 of the serialised event and the Schnorr signature covers those 32
 * bytes, so a change to the escaping helpers changes ids and breaks existing signatures.
 * SecretKey::Sign fills in pubkey, id and sig; EventFromJson checks only JSON types, so a parsed
 * event still has to pass ValidateEvent. Curve operations share the context from Secp, and key
 * material is wiped once it is no longer needed.
 */
#include "platform/nostr/event.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace nostr {
namespace {

// Fills `out` from the kernel CSPRNG, falling back to OpenSSL's generator.
bool RandomBytes(unsigned char* out, size_t n) {
  // getrandom may deliver fewer bytes than asked, so the loop continues from the count already
  // received.
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      // A signal interrupted the call before it delivered anything; trying again loses no
      // progress.
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(r);
  }
  if (got == n) return true;
  // Refills the whole buffer from its start, so bytes from a partial getrandom run are replaced,
  // not mixed in.
  return RAND_bytes(out, static_cast<int>(n)) == 1;
}

// One process-wide context: created and randomised once, then only used
// through const operations, which libsecp256k1 allows from any thread.
const secp256k1_context* Secp() {
  // Initialisation of a function-local static runs once even when several threads arrive together.
  // Randomising needs a non-const context, so it has to happen inside the lambda, before the
  // pointer is shared.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char seed[32];
    // Randomisation only hardens against side channels; a failure leaves a
    // fully working context.
    if (RandomBytes(seed, sizeof seed) && !secp256k1_context_randomize(c, seed)) {
    }
    OPENSSL_cleanse(seed, sizeof seed);
    return c;
  }();
  return ctx;
}

// Returns 0 to 15, or -1 for a character that is not a hex digit. Both cases are accepted, so
// callers that need lower-case text must test for it themselves.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends s as a JSON string with NIP-01's escaping. With `strict`, the
// remaining control characters are written as \u00XX so that the result is
// valid JSON for peers; without it they are written verbatim, as the id hash
// requires.
void AppendJsonString(std::string& out, std::string_view s, bool strict) {
  out.push_back('"');
  for (char c : s) {
    // These seven escapes are the same in both modes; strict affects only the default branch.
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (strict && static_cast<unsigned char>(c) < 0x20) {
          static const char* kHex = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xf]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Writes nested arrays with no whitespace, because these bytes also go into the id hash. No tags
// gives [], and a tag without elements gives an inner [].
void AppendTags(std::string& out, const Tags& tags, bool strict) {
  out.push_back('[');
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    for (size_t j = 0; j < tags[i].size(); ++j) {
      if (j) out.push_back(',');
      AppendJsonString(out, tags[i][j], strict);
    }
    out.push_back(']');
  }
  out.push_back(']');
}

// Escapes strictly, since its output goes into filter JSON and is not hashed as part of an event.
void AppendStringArray(std::string& out, const std::vector<std::string>& v) {
  out.push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    AppendJsonString(out, v[i], true);
  }
  out.push_back(']');
}

// On false the contents of out must not be used.
bool Sha256(std::string_view data, unsigned char out[32]) {
  unsigned int len = 0;
  return EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

// The length is tested before the characters, so "abc" and "xyz" both fail as odd length. Empty
// text decodes to an empty vector.
errors::Result<std::vector<unsigned char>> DecodeHexChecked(std::string_view hex) {
  if (hex.size() % 2 != 0) return errors::Fail("odd length hex string");
  for (size_t i = 0; i < hex.size(); ++i) {
    if (HexValue(hex[i]) < 0) {
      unsigned char c = static_cast<unsigned char>(hex[i]);
      // Printable characters are quoted in the message; others appear only as a number, so a
      // newline is reported as 0x0A and not copied into the text.
      if (c >= 0x20 && c < 0x7f) {
        return errors::Fail(errors::Sprintf("invalid byte: U+%04X '%c'", unsigned(c), char(c)));
      }
      return errors::Fail(errors::Sprintf("invalid byte: 0x%02X", unsigned(c)));
    }
  }
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The loop above has ruled out -1 from HexValue, so both digits are in range: "7e" gives 7 <<
    // 4 | 14, which is 0x7e.
    out[i] = static_cast<unsigned char>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  }
  return out;
}

// Like DecodeHexChecked, for texts that must be lower-case hex (keys, signatures, ids).
errors::Result<std::vector<unsigned char>> DecodeLowerHex(std::string_view hex) {
  // Upper-case digits are looked for first, so "AB0" is reported for its 'A' and not for its odd
  // length.
  for (char c : hex) {
    if (c >= 'A' && c <= 'F') return errors::Fail(errors::Sprintf("invalid byte: U+%04X '%c'", unsigned(c), c));
  }
  return DecodeHexChecked(hex);
}

// size counts characters, not bytes: a 32-byte id needs 64.
bool IsLowerHex(std::string_view s, size_t size) {
  if (s.size() != size) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Big-endian comparison of a 32-byte value against a 32-byte bound.
bool LessThan(const unsigned char* v, const unsigned char* bound) { return std::memcmp(v, bound, 32) < 0; }

// Exclusive upper bound for a public key's x coordinate and for the first half of a signature. It
// is stored big-endian like the values, which is what lets LessThan use memcmp.
const unsigned char kFieldPrime[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};
// Exclusive upper bound for the second half of a signature.
const unsigned char kGroupOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                       0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                       0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

errors::Result<int64_t> ReadInt(const nlohmann::json& v, const char* name) {
  // The parser stores non-negative integers as unsigned, so this branch must catch values beyond
  // int64_t, such as 9223372036854775808. It has to come before the is_number_integer test, which
  // is true for unsigned values as well.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return errors::Fail(errors::Sprintf("event field \"%s\" is out of range", name));
    }
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // Floating-point numbers end here too, so 1.0 is refused although its value is whole.
  return errors::Fail(errors::Sprintf("event field \"%s\" must be an integer", name));
}

errors::Result<std::string> ReadString(const nlohmann::json& v, const char* name) {
  if (!v.is_string()) return errors::Fail(errors::Sprintf("event field \"%s\" must be a string", name));
  return v.get<std::string>();
}

// One element of the wrong type rejects the whole list; empty arrays are accepted at both levels.
errors::Result<Tags> ReadTags(const nlohmann::json& v) {
  if (!v.is_array()) return errors::Fail("event field \"tags\" must be an array of string arrays");
  Tags tags;
  tags.reserve(v.size());
  for (const auto& t : v) {
    if (!t.is_array()) return errors::Fail("event field \"tags\" must be an array of string arrays");
    Tag tag;
    tag.reserve(t.size());
    for (const auto& s : t) {
      if (!s.is_string()) return errors::Fail("event field \"tags\" must be an array of string arrays");
      tag.push_back(s.get<std::string>());
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

// The serialisation JSON.stringify produces (control characters other than
// the seven NIP-01 escapes written as \u00XX), as most clients sign it.
std::string SerializeEscapedControls(const Event& e) {
  // Field order and punctuation must stay in step with Serialize; the strict flag is the only
  // difference between the two.
  std::string out = "[0,";
  AppendJsonString(out, e.pubkey, true);
  out += ',';
  out += std::to_string(e.created_at);
  out += ',';
  out += std::to_string(e.kind);
  out += ',';
  AppendTags(out, e.tags, true);
  out += ',';
  AppendJsonString(out, e.content, true);
  out += ']';
  return out;
}

// Covers the same characters that AppendJsonString treats differently under strict. Bytes from
// 0x80 up and 0x7f do not count, since both modes copy them verbatim.
bool HasOtherControl(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\b' && c != '\f') return true;
  }
  return false;
}

// When this is false, both serialisations of the event are identical and hashing the second would
// be wasted work. The id and sig are not examined because neither form contains them.
bool HasOtherControl(const Event& e) {
  if (HasOtherControl(e.pubkey) || HasOtherControl(e.content)) return true;
  for (const auto& t : e.tags)
    for (const auto& s : t)
      if (HasOtherControl(s)) return true;
  return false;
}

}  // namespace

// Produces [0,pubkey,created_at,kind,tags,content] without whitespace. The id and sig are absent
// because both are derived from the hash of this text.
std::string Serialize(const Event& e) {
  std::string out;
  // Only an estimate to limit reallocation; longer events still grow the string as needed.
  out.reserve(96 + e.content.size() + e.tags.size() * 80);
  out += "[0,";
  AppendJsonString(out, e.pubkey, false);
  out += ',';
  out += std::to_string(e.created_at);
  out += ',';
  out += std::to_string(e.kind);
  out += ',';
  AppendTags(out, e.tags, false);
  out += ',';
  AppendJsonString(out, e.content, false);
  out += ']';
  return out;
}

// Returns an empty string if hashing fails, and ComputeId passes that on.
std::string Sha256Hex(std::string_view data) {
  unsigned char h[32];
  if (!Sha256(data, h)) return std::string();
  return HexEncode(h, sizeof h);
}

// Hashes the NIP-01 form only and leaves e unchanged. For an event with other control characters
// that was signed over the escaped form, the result differs from e.id even though ValidateEvent
// accepts it.
std::string ComputeId(const Event& e) { return Sha256Hex(Serialize(e)); }

std::string ToJson(const Event& e) {
  std::string out;
  out.reserve(300 + e.content.size() + e.tags.size() * 80);
  out += "{\"id\":";
  AppendJsonString(out, e.id, true);
  out += ",\"pubkey\":";
  AppendJsonString(out, e.pubkey, true);
  out += ",\"created_at\":";
  out += std::to_string(e.created_at);
  out += ",\"kind\":";
  out += std::to_string(e.kind);
  out += ",\"tags\":";
  AppendTags(out, e.tags, true);
  out += ",\"content\":";
  AppendJsonString(out, e.content, true);
  out += ",\"sig\":";
  AppendJsonString(out, e.sig, true);
  out += '}';
  return out;
}

errors::Result<Event> EventFromJson(std::string_view json) {
  nlohmann::json j;
  try {
    // The parser reports bad input by throwing; the catch turns that into an ordinary error
    // result.
    j = nlohmann::json::parse(json.begin(), json.end());
  } catch (const std::exception& ex) {
    return errors::Fail(errors::Sprintf("invalid event JSON: %s", ex.what()));
  }
  if (!j.is_object()) return errors::Fail("invalid event JSON: not an object");
  Event e;
  // Members that are absent or null keep their zero values; present members
  // must have the right type.
  auto member = [&](const char* name) -> const nlohmann::json* {
    // The returned pointer refers into j, so it may be used only while j is alive and unmodified.
    // Members with other names are never looked up and so are ignored.
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
  };
  struct StringField {
    const char* name;
    std::string* dst;
  } strings[] = {{"id", &e.id}, {"pubkey", &e.pubkey}, {"content", &e.content}, {"sig", &e.sig}};
  // Each name is paired with the field it fills. The first wrong type ends the call, and the
  // partly filled event is dropped.
  for (auto& f : strings) {
    if (const auto* v = member(f.name)) {
      auto s = ReadString(*v, f.name);
      if (!s) return errors::Fail(s.error());
      *f.dst = std::move(*s);
    }
  }
  if (const auto* v = member("created_at")) {
    auto n = ReadInt(*v, "created_at");
    if (!n) return errors::Fail(n.error());
    e.created_at = *n;
  }
  if (const auto* v = member("kind")) {
    auto n = ReadInt(*v, "kind");
    if (!n) return errors::Fail(n.error());
    e.kind = *n;
  }
  if (const auto* v = member("tags")) {
    auto t = ReadTags(*v);
    if (!t) return errors::Fail(t.error());
    e.tags = std::move(*t);
  }
  return e;
}

namespace {

// Holds a key and signature that have passed the length and range checks in ParseSignatureInput,
// with the key already in the library's own form.
struct SignatureInput {
  secp256k1_xonly_pubkey pubkey;
  unsigned char sig[64];
};

// Decodes and parses the event's pubkey and signature.
errors::Result<SignatureInput> ParseSignatureInput(const Event& e) {
  SignatureInput in;
  auto pk = DecodeLowerHex(e.pubkey);
  if (!pk) return errors::Fail(errors::Errorf("event pubkey '%s' is invalid hex: %w", e.pubkey, pk.error()));
  if (pk->size() != 32) {
    return errors::Fail(errors::Errorf(
        "event has invalid pubkey '%s': %w", e.pubkey,
        errors::New(errors::Sprintf("malformed public key: invalid length: %d", static_cast<int>(pk->size())))));
  }
  // Testing the range first gives this case its own message and means that a parse failure below
  // can be put down to the curve equation.
  if (!LessThan(pk->data(), kFieldPrime)) {
    return errors::Fail(errors::Errorf("event has invalid pubkey '%s': %w", e.pubkey,
                                       errors::New("invalid public key: x >= field prime")));
  }
  // Not every x below the field prime belongs to a curve point, so a well-formed 32-byte key can
  // still fail here.
  if (!secp256k1_xonly_pubkey_parse(Secp(), &in.pubkey, pk->data())) {
    return errors::Fail(errors::Errorf("event has invalid pubkey '%s': %w", e.pubkey,
                                       errors::New("invalid public key: x coordinate is not on the secp256k1 curve")));
  }
  auto sig = DecodeLowerHex(e.sig);
  if (!sig) return errors::Fail(errors::Errorf("signature '%s' is invalid hex: %w", e.sig, sig.error()));
  if (sig->size() != 64) {
    return errors::Fail(errors::Errorf(
        "failed to parse signature: %w",
        errors::New(errors::Sprintf("malformed signature: invalid length: %d", static_cast<int>(sig->size())))));
  }
  if (!LessThan(sig->data(), kFieldPrime)) {
    return errors::Fail(
        errors::Errorf("failed to parse signature: %w", errors::New("invalid signature: r >= field prime")));
  }
  // The signature is two 32-byte numbers, r then s, and each half has its own bound.
  if (!LessThan(sig->data() + 32, kGroupOrder)) {
    return errors::Fail(
        errors::Errorf("failed to parse signature: %w", errors::New("invalid signature: s >= group order")));
  }
  std::memcpy(in.sig, sig->data(), 64);
  return in;
}

bool VerifyHash(const SignatureInput& in, const unsigned char hash[32]) {
  return secp256k1_schnorrsig_verify(Secp(), in.sig, hash, 32, &in.pubkey) == 1;
}

}  // namespace

// Has three outcomes: an error when the key or signature is malformed or hashing fails, false when
// the signature does not match, and true when it does. Callers must look at the value as well as
// at success. The id is not compared; ValidateEvent does that.
errors::Result<bool> CheckSignature(const Event& e) {
  auto in = ParseSignatureInput(e);
  if (!in) return errors::Fail(in.error());
  unsigned char hash[32];
  if (!Sha256(Serialize(e), hash)) return errors::Fail("failed to hash event");
  if (VerifyHash(*in, hash)) return true;
  // Events holding other control characters are usually signed over the
  // JSON.stringify form; accept a signature over that form too.
  if (!HasOtherControl(e)) return false;
  // Reuses the hash buffer, as the first digest has already failed to verify.
  if (!Sha256(SerializeEscapedControls(e), hash)) return errors::Fail("failed to hash event");
  return VerifyHash(*in, hash);
}

errors::Status ValidateEvent(const Event& e) {
  // The text checks come first because they cost far less than hashing and curve arithmetic.
  // Upper-case hex fails here, even where it would stand for the same bytes.
  if (!IsLowerHex(e.id, 64)) return errors::Fail("id is not 64 lower-case hex characters");
  if (!IsLowerHex(e.pubkey, 64)) return errors::Fail("pubkey is not 64 lower-case hex characters");
  if (!IsLowerHex(e.sig, 128)) return errors::Fail("sig is not 128 lower-case hex characters");
  // The id must be the hash that was signed: the NIP-01 form, or for events
  // with other control characters the JSON.stringify form. A signature over
  // one form never vouches for an id of the other.
  unsigned char hash[32];
  if (!Sha256(Serialize(e), hash)) return errors::Fail("failed to hash event");
  if (HexEncode(hash, 32) != e.id) {
    // The order of these conditions matters: the second Sha256 overwrites hash before it is
    // compared again. When this step passes, hash holds the form that matched the id, and that
    // digest is the one given to VerifyHash.
    if (!HasOtherControl(e) || !Sha256(SerializeEscapedControls(e), hash) || HexEncode(hash, 32) != e.id)
      return errors::Fail("id is not the hash of the event");
  }
  auto in = ParseSignatureInput(e);
  if (!in) return errors::Fail(in.error());
  if (!VerifyHash(*in, hash)) return errors::Fail("invalid signature");
  return {};
}

// Drops the reason for a failure; call ValidateEvent where the message is needed.
bool VerifyEvent(const Event& e) { return static_cast<bool>(ValidateEvent(e)); }

errors::Result<SecretKey> SecretKey::Generate() {
  SecretKey k;
  // A random value is unusable only if it is zero or not below the group order, which is extremely
  // rare. The limit of 16 keeps the loop finite if the random source keeps giving bad values.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!RandomBytes(k.bytes_, sizeof k.bytes_)) return errors::Fail("failed to read random bytes for a secret key");
    if (secp256k1_ec_seckey_verify(Secp(), k.bytes_)) return k;
  }
  return errors::Fail("failed to generate a valid secret key");
}

errors::Result<SecretKey> SecretKey::FromHex(std::string_view hex) {
  // The exact length is required, so surrounding whitespace or a 0x prefix is refused. It also
  // keeps the fixed indices in the loop within the text.
  if (hex.size() != 64) return errors::Fail("private key must be 32 bytes (64 hex characters)");
  SecretKey k;
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // The cause names no character of the key.
      return errors::Fail(errors::Errorf("invalid private key: %w", errors::New("not a hex string")));
    }
    k.bytes_[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  if (!secp256k1_ec_seckey_verify(Secp(), k.bytes_)) {
    return errors::Fail(
        errors::Errorf("invalid private key: %w", errors::New("value is zero or not below the group order")));
  }
  return k;
}

// Moving leaves only one copy of the key. The source becomes all zero, which is not a valid key,
// so signing with a moved-from object fails with "invalid private key".
SecretKey::SecretKey(SecretKey&& o) noexcept {
  std::memcpy(bytes_, o.bytes_, sizeof bytes_);
  OPENSSL_cleanse(o.bytes_, sizeof o.bytes_);
}

SecretKey& SecretKey::operator=(SecretKey&& o) noexcept {
  // Without this test a self-move would copy the key onto itself and then wipe it.
  if (this != &o) {
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    OPENSSL_cleanse(o.bytes_, sizeof o.bytes_);
  }
  return *this;
}

// A plain memset before the storage goes away could be optimised out; OPENSSL_cleanse is not.
SecretKey::~SecretKey() { OPENSSL_cleanse(bytes_, sizeof bytes_); }

// Derives the key on each call and returns its x coordinate as 64 lower-case hex characters, the
// form used in Event::pubkey.
errors::Result<std::string> SecretKey::PublicKeyHex() const {
  secp256k1_keypair kp;
  if (!secp256k1_keypair_create(Secp(), &kp, bytes_)) {
    OPENSSL_cleanse(&kp, sizeof kp);
    return errors::Fail("invalid private key");
  }
  secp256k1_xonly_pubkey xonly;
  int parity = 0;
  unsigned char out[32];
  int ok = secp256k1_keypair_xonly_pub(Secp(), &xonly, &parity, &kp) &&
           secp256k1_xonly_pubkey_serialize(Secp(), out, &xonly);
  // The key pair contains the secret key, so it is wiped before ok is tested and both outcomes are
  // covered.
  OPENSSL_cleanse(&kp, sizeof kp);
  if (!ok) return errors::Fail("failed to derive public key");
  return HexEncode(out, sizeof out);
}

// Overwrites pubkey, id and sig. The time, kind, tags and content must be final before the call,
// since a later change to them no longer matches the signed hash.
errors::Status SecretKey::Sign(Event& e) const {
  secp256k1_keypair kp;
  if (!secp256k1_keypair_create(Secp(), &kp, bytes_)) {
    OPENSSL_cleanse(&kp, sizeof kp);
    return errors::Fail("invalid private key");
  }
  secp256k1_xonly_pubkey xonly;
  unsigned char pub[32];
  if (!secp256k1_keypair_xonly_pub(Secp(), &xonly, nullptr, &kp) ||
      !secp256k1_xonly_pubkey_serialize(Secp(), pub, &xonly)) {
    OPENSSL_cleanse(&kp, sizeof kp);
    return errors::Fail("failed to derive public key");
  }
  // Must be set before Serialize, because the public key is part of the hashed text. If a later
  // step fails, e keeps this pubkey along with its previous id and sig.
  e.pubkey = HexEncode(pub, sizeof pub);
  unsigned char hash[32];
  if (!Sha256(Serialize(e), hash)) {
    OPENSSL_cleanse(&kp, sizeof kp);
    return errors::Fail("failed to hash event");
  }
  unsigned char aux[32];
  unsigned char sig[64];
  // The fresh random bytes feed into the nonce, so signing the same event twice normally gives
  // different signatures, both valid. If no random bytes can be read, nothing is signed.
  bool ok = RandomBytes(aux, sizeof aux) && secp256k1_schnorrsig_sign32(Secp(), sig, hash, &kp, aux) == 1;
  OPENSSL_cleanse(&kp, sizeof kp);
  OPENSSL_cleanse(aux, sizeof aux);
  if (!ok) return errors::Fail("failed to sign event");
  // Written only after signing has succeeded, so id and sig change together.
  e.id = HexEncode(hash, sizeof hash);
  e.sig = HexEncode(sig, sizeof sig);
  return {};
}

// Leaves out conditions that are not set, so a default filter becomes {}. With kinds {1} and limit
// 10 the result is {"kinds":[1],"limit":10}.
std::string Filter::ToJson() const {
  std::string out = "{";
  bool first = true;
  // Writes the comma before each key except the first, so the blocks below can be skipped
  // independently.
  auto key = [&](std::string_view k) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(out, k, true);
    out.push_back(':');
  };
  if (!ids.empty()) {
    key("ids");
    AppendStringArray(out, ids);
  }
  if (!kinds.empty()) {
    key("kinds");
    out.push_back('[');
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (i) out.push_back(',');
      out += std::to_string(kinds[i]);
    }
    out.push_back(']');
  }
  if (!authors.empty()) {
    key("authors");
    AppendStringArray(out, authors);
  }
  // since and until are tested for presence, not value, so a bound of 0 is still written.
  if (since) {
    key("since");
    out += std::to_string(*since);
  }
  if (until) {
    key("until");
    out += std::to_string(*until);
  }
  // A limit of 0 or less means none was set and is left out.
  if (limit > 0) {
    key("limit");
    out += std::to_string(limit);
  }
  if (!search.empty()) {
    key("search");
    AppendJsonString(out, search, true);
  }
  for (const auto& [name, values] : tags) {
    if (values.empty()) continue;
    // The map holds the bare tag name: "e" is written as the key "#e".
    key("#" + name);
    AppendStringArray(out, values);
  }
  out.push_back('}');
  return out;
}

// All set conditions must hold, while within one list a single match is enough. The limit and
// search fields are not considered here.
bool Filter::Matches(const Event& e) const {
  auto contains = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  if (!ids.empty() && !contains(ids, e.id)) return false;
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) return false;
  if (!authors.empty() && !contains(authors, e.pubkey)) return false;
  // Both bounds are inclusive: with since = 100, an event created at 100 passes.
  if (since && e.created_at < *since) return false;
  if (until && e.created_at > *until) return false;
  for (const auto& [name, values] : tags) {
    // An empty value list places no condition, in line with ToJson, which omits it.
    if (values.empty()) continue;
    bool found = false;
    for (const auto& t : e.tags) {
      // Only the first value after the tag name is compared, and the size test guards access to
      // t[1]. A different event tag may satisfy each filter entry.
      if (t.size() >= 2 && t[0] == name && contains(values, t[1])) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// The digits are lower-case, which ValidateEvent relies on when it compares a computed hash with
// e.id as text. Each byte gives two characters, high digit first, so 0x0a becomes "0a".
std::string HexEncode(const unsigned char* data, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 0xf];
  }
  return out;
}

// Accepts either letter case. Empty text yields an empty vector, not nullopt, so callers must
// check the size if they need data.
std::optional<std::vector<unsigned char>> HexDecode(std::string_view hex) {
  auto r = DecodeHexChecked(hex);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Decodes like HexDecode but keeps the message that says what was wrong.
errors::Result<std::vector<unsigned char>> HexDecodeChecked(std::string_view hex) { return DecodeHexChecked(hex); }

}  // namespace nostr
