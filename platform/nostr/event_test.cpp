/*
 * Tests event serialisation, ids, signatures, JSON conversion, filters, secret keys and hex
 * helpers through the public functions, with no outside process. Table-driven tests run a list of
 * cases through one function and compare exact results, error texts included, so a reworded
 * message breaks them. The signing tests start from a valid event, change one part and expect
 * refusal. Where a function returns a Result, testing the Result itself asks whether there is a
 * value, and only the dereferenced value says whether a signature verified.
 */
#include "platform/nostr/event.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <thread>

namespace nostr {
namespace {

// The content holds every escaped character, non-ASCII text and a DEL byte.
Event Fixture() {
  // id and sig stay empty until a test calls Sign, which also overwrites pubkey; the value here is
  // the one that belongs to secret key 3.
  Event e;
  e.pubkey = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
  e.created_at = 1700000000;
  e.kind = 1;
  e.tags = {{"e", "abc"}, {"t", "xy"}};
  e.content = "line1\nquote\" back\\ tab\t cr\r bs\b ff\f del\x7f \xc3\xa9 \xf0\x9f\x98\x80 </script>";
  return e;
}

TEST(SerializeTest, EscapesOnlyTheSevenNip01Characters) {
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"a\nb", "\"a\\nb\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"\r\t\b\f", "\"\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), std::string("\"\x01\x1f\x7f\"", 5)},
      {std::string("nul\0x", 5), std::string("\"nul\0x\"", 7)},
      {"/ <script> \xc3\xa9 \xff", "\"/ <script> \xc3\xa9 \xff\""},
  };
  for (const auto& c : cases) {
    Event e;
    e.pubkey = "pk";
    e.created_at = -5;
    e.kind = 30818;
    e.content = c.content;
    EXPECT_EQ(Serialize(e), "[0,\"pk\",-5,30818,[]," + c.want + "]") << c.content;
  }
  Event e;
  // An empty tag must come out as [] and keep its place, since dropping it would change the hash.
  e.tags = {{"d", "x\"y"}, {}, {"a"}};
  EXPECT_EQ(Serialize(e), "[0,\"\",0,0,[[\"d\",\"x\\\"y\"],[],[\"a\"]],\"\"]");
}

TEST(EventTest, SignVerifyAndTamper) {
  Event e = Fixture();
  // A signature we make must verify; a changed field must not.
  auto sk = SecretKey::FromHex("0000000000000000000000000000000000000000000000000000000000000003");
  ASSERT_TRUE(sk);
  ASSERT_TRUE(sk->Sign(e));
  EXPECT_EQ(e.pubkey, "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9");
  EXPECT_EQ(e.id, ComputeId(e));
  EXPECT_TRUE(VerifyEvent(e));
  for (auto mutate : std::vector<std::function<void(Event&)>>{
           [](Event& x) { x.content += "!"; },
           [](Event& x) { x.created_at++; },
           [](Event& x) { x.kind = 2; },
           [](Event& x) {
             x.tags.push_back({"p", "q"});
           },
       }) {
    Event m = e;
    mutate(m);
    // The pubkey and signature still decode, so the outcome is a value of false and not an error.
    auto ok = CheckSignature(m);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok);
    EXPECT_FALSE(VerifyEvent(m));
  }
  Event wrong_id = e;
  // Swaps the first digit for another hex digit, so the id keeps its valid format and only its
  // value is wrong.
  wrong_id.id[0] = wrong_id.id[0] == '0' ? '1' : '0';
  EXPECT_FALSE(VerifyEvent(wrong_id));
  EXPECT_TRUE(*CheckSignature(wrong_id)) << "the id is not consulted";
}

TEST(EventTest, KnownNostrToolsEventWithControlCharacters) {
  // nostr-tools signs over JSON.stringify, which writes \u0001; such events
  // must still verify.
  auto e = EventFromJson(
      R"({"kind":1,"created_at":1700000000,"tags":[["e","abc"],["t","x\u0001y"]],)"
      R"("content":"line1\nquote\" back\\ tab\t cr\r bs\b ff\f ctl\u0001\u001f del)"
      "\x7f"
      R"( é 😀 </script>","pubkey":"f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9",)"
      R"("id":"6c952c59580fe8719750b357377a2a88ceb054c9ac166dca6969a947d01708ee",)"
      R"("sig":"352edd84d016162f87af6d0b0a0a1a9ba813d9eaf2109fbfd5961f1e727cb05121979ee1e2d0295b3df1f306aab998616ac372aca1b04d7786ac40d286f162f6"})");
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->tags[1][1], std::string("x\x01y"));
  EXPECT_TRUE(VerifyEvent(*e));
  e->content += "x";
  EXPECT_FALSE(VerifyEvent(*e));
}

// One rule wherever events come from: the id is the hash of one of the two
// serialisations, the signature verifies over that very id, and all hex is
// lower-case.
TEST(EventTest, OneRuleForAValidEvent) {
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Same event as in the previous test. The DEL byte sits in an ordinary literal between the raw
  // ones, because raw literals do not process escapes.
  Event known = *EventFromJson(
      R"({"kind":1,"created_at":1700000000,"tags":[["e","abc"],["t","x\u0001y"]],)"
      R"("content":"line1\nquote\" back\\ tab\t cr\r bs\b ff\f ctl\u0001\u001f del)"
      "\x7f"
      R"( é 😀 </script>","pubkey":"f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9",)"
      R"("id":"6c952c59580fe8719750b357377a2a88ceb054c9ac166dca6969a947d01708ee",)"
      R"("sig":"352edd84d016162f87af6d0b0a0a1a9ba813d9eaf2109fbfd5961f1e727cb05121979ee1e2d0295b3df1f306aab998616ac372aca1b04d7786ac40d286f162f6"})");
  struct Case {
    const char* name;
    std::function<void(Event&)> change;
    std::string error;  // empty: valid
  } cases[] = {
      {"signed by nostr-tools over the stringify form", [](Event&) {}, ""},
      {"relabelled with the strict hash, old signature", [](Event& e) { e.id = ComputeId(e); }, "invalid signature"},
      {"id of neither form", [](Event& e) { e.id = std::string(64, 'a'); }, "id is not the hash of the event"},
      {"upper-case id", [&](Event& e) { e.id = upper(e.id); }, "id is not 64 lower-case hex characters"},
      {"upper-case pubkey", [&](Event& e) { e.pubkey = upper(e.pubkey); }, "pubkey is not 64 lower-case hex characters"},
      {"upper-case sig", [&](Event& e) { e.sig = upper(e.sig); }, "sig is not 128 lower-case hex characters"},
      {"short sig", [](Event& e) { e.sig.pop_back(); }, "sig is not 128 lower-case hex characters"},
  };
  // The relabelled case has an id that is a correct hash of the event, yet the signature was made
  // over the other hash, so passing the id check is not enough.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event e = known;
    c.change(e);
    auto st = ValidateEvent(e);
    EXPECT_EQ(VerifyEvent(e), c.error.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
  // CheckSignature refuses upper-case hex as well.
  Event e = known;
  e.pubkey = upper(e.pubkey);
  // No value at all: the call returns an error here, which differs from a value of false.
  EXPECT_FALSE(CheckSignature(e));
}

TEST(EventTest, CheckSignatureErrors) {
  const std::string pk = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
  // Well-formed but unrelated to the event: both halves are in range, so it parses and fails only
  // in verification, as the last lines check.
  const std::string sig(128, '1');
  // Each case pairs one bad part with a good other one. For instance "abcd" is valid hex but gives
  // 2 bytes, hence "invalid length: 2". A signature splits into r, the first 64 characters, and s,
  // the last 64.
  struct Case {
    std::string pubkey, sig, want;
  } cases[] = {
      {"zz", sig, "event pubkey 'zz' is invalid hex: invalid byte: U+007A 'z'"},
      {"abc", sig, "event pubkey 'abc' is invalid hex: odd length hex string"},
      {"abcd", sig, "event has invalid pubkey 'abcd': malformed public key: invalid length: 2"},
      {std::string(64, 'f'), sig,
       "event has invalid pubkey '" + std::string(64, 'f') + "': invalid public key: x >= field prime"},
      // x = 5 has no point on the curve.
      {std::string(63, '0') + "5", sig,
       "event has invalid pubkey '" + std::string(63, '0') +
           "5': invalid public key: x coordinate is not on the secp256k1 curve"},
      {pk, "xy", "signature 'xy' is invalid hex: invalid byte: U+0078 'x'"},
      {pk, "abcd", "failed to parse signature: malformed signature: invalid length: 2"},
      {pk, std::string(64, 'f') + std::string(64, '1'),
       "failed to parse signature: invalid signature: r >= field prime"},
      {pk, std::string(64, '1') + std::string(64, 'f'),
       "failed to parse signature: invalid signature: s >= group order"},
  };
  for (const auto& c : cases) {
    Event e;
    e.pubkey = c.pubkey;
    e.sig = c.sig;
    auto r = CheckSignature(e);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  Event e;
  e.pubkey = pk;
  e.sig = sig;
  auto r = CheckSignature(e);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(EventJsonTest, RoundTripAndTypeChecks) {
  Event e = Fixture();
  e.content += std::string("\x01", 1);
  auto sk = SecretKey::Generate();
  ASSERT_TRUE(sk);
  ASSERT_TRUE(sk->Sign(e));
  std::string json = ToJson(e);
  EXPECT_NE(json.find("\\u0001"), std::string::npos) << "control characters are escaped for peers";
  auto back = EventFromJson(json);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->content, e.content);
  EXPECT_EQ(back->tags, e.tags);
  EXPECT_EQ(back->id, e.id);
  EXPECT_EQ(back->sig, e.sig);
  EXPECT_EQ(back->created_at, e.created_at);
  EXPECT_TRUE(VerifyEvent(*back));

  // Each entry is refused for one reason: not an object, a wrong type, invalid UTF-8 or cut-off
  // text. 18446744073709551615 is 2^64-1 and does not fit int64_t, so it must fail and not wrap to
  // -1.
  const char* bad[] = {
      "",
      "[]",
      "{\"kind\":\"1\"}",
      "{\"kind\":1.5}",
      "{\"created_at\":18446744073709551615}",
      "{\"tags\":[\"a\"]}",
      "{\"tags\":[[1]]}",
      "{\"tags\":{}}",
      "{\"content\":5}",
      "{\"id\":[]}",
      "{\"content\":\"\xff\"}",
      "{\"kind\":1",
  };
  for (const char* b : bad) EXPECT_FALSE(EventFromJson(b)) << b;

  auto lenient = EventFromJson(R"({"kind":-3,"created_at":-1,"tags":null,"extra":{"x":1}})");
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->kind, -3);
  EXPECT_EQ(lenient->created_at, -1);
  EXPECT_TRUE(lenient->tags.empty());
}

TEST(SecretKeyTest, FromHexErrorsNeverShowTheKey) {
  auto short_key = SecretKey::FromHex("abcd");
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().message(), "private key must be 32 bytes (64 hex characters)");
  // The length is right, so the failure comes from the hex check; neither the bad pair nor the run
  // of digits may leak into the text.
  std::string not_hex = std::string(62, 'a') + "zq";
  auto r = SecretKey::FromHex(not_hex);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("invalid private key: ", 0), 0u);
  EXPECT_EQ(r.error().message().find("zq"), std::string::npos);
  EXPECT_EQ(r.error().message().find("aaaa"), std::string::npos);
  // Zero and the group order are 64 valid hex digits yet outside the key range 1 to n-1, so format
  // checks alone do not suffice.
  auto zero = SecretKey::FromHex(std::string(64, '0'));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message().rfind("invalid private key: ", 0), 0u);
  auto order = SecretKey::FromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  EXPECT_FALSE(order);
  auto one = SecretKey::FromHex("0000000000000000000000000000000000000000000000000000000000000001");
  ASSERT_TRUE(one);
  // Secret key 1 times the generator is the generator itself, so this is its x coordinate.
  EXPECT_EQ(*one->PublicKeyHex(), "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  SecretKey moved = std::move(*one);
  EXPECT_EQ(*moved.PublicKeyHex(), "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(SecretKeyTest, GeneratedKeysDifferAndSignConcurrently) {
  auto a = SecretKey::Generate();
  auto b = SecretKey::Generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a->PublicKeyHex(), *b->PublicKeyHex());
  EXPECT_EQ(a->PublicKeyHex()->size(), 64u);
  std::vector<std::thread> threads;
  std::atomic<int> verified{0};
  for (int t = 0; t < 4; ++t) {
    // Odd threads share key a and even ones key b, so two threads sign with the same const object
    // at once. The content t * 100 + i is unique, for example 319 for the last round of thread 3.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Event e;
        e.kind = 1;
        e.content = std::to_string(t * 100 + i);
        if ((t % 2 ? *a : *b).Sign(e) && VerifyEvent(e)) verified++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(verified.load(), 80);
}

TEST(FilterTest, ToJsonMemberOrder) {
  Filter f;
  EXPECT_EQ(f.ToJson(), "{}");
  // Tag filters come out sorted by letter because tags is a std::map, so "#d" precedes "#t"
  // although it is set later, and the empty "e" list is left out.
  f.tags["t"] = {"x"};
  f.tags["d"] = {"a\"b"};
  f.tags["e"] = {};
  f.search = "q";
  f.limit = 5;
  f.until = 9;
  // since is optional, so a set 0 is sent, while limit uses 0 to mean absent.
  f.since = 0;
  f.authors = {"pk"};
  f.kinds = {1, 30023};
  f.ids = {"id1", "id2"};
  EXPECT_EQ(f.ToJson(), R"({"ids":["id1","id2"],"kinds":[1,30023],"authors":["pk"],"since":0,"until":9,"limit":5,)"
                        R"("search":"q","#d":["a\"b"],"#t":["x"]})");
  Filter g;
  g.limit = 0;
  g.kinds = {0};
  EXPECT_EQ(g.ToJson(), R"({"kinds":[0]})");
}

TEST(FilterTest, Matches) {
  Event e;
  e.id = "id1";
  e.pubkey = "pk";
  e.kind = 30818;
  e.created_at = 100;
  // The first d tag has no value and must be passed over without reading past its end; the second
  // one matches.
  e.tags = {{"d"}, {"d", "page"}, {"t", "x", "extra"}};
  // The empty filter matches everything, values within one list are alternatives, and separate
  // conditions must all hold: d = page fits, t = y does not, so that case is false. Both time
  // bounds are inclusive.
  struct Case {
    const char* name;
    std::function<void(Filter&)> set;
    bool want;
  } cases[] = {
      {"empty", [](Filter&) {}, true},
      {"id",
       [](Filter& f) {
         f.ids = {"no", "id1"};
       },
       true},
      {"id prefix is not a match", [](Filter& f) { f.ids = {"id"}; }, false},
      {"kind", [](Filter& f) { f.kinds = {1}; }, false},
      {"author", [](Filter& f) { f.authors = {"pk"}; }, true},
      {"other author", [](Filter& f) { f.authors = {"pk2"}; }, false},
      {"since equal", [](Filter& f) { f.since = 100; }, true},
      {"since later", [](Filter& f) { f.since = 101; }, false},
      {"until equal", [](Filter& f) { f.until = 100; }, true},
      {"until earlier", [](Filter& f) { f.until = 99; }, false},
      {"d tag",
       [](Filter& f) {
         f.tags["d"] = {"other", "page"};
       },
       true},
      {"d tag missing value", [](Filter& f) { f.tags["d"] = {"nope"}; }, false},
      {"two tag filters",
       [](Filter& f) {
         f.tags["d"] = {"page"};
         f.tags["t"] = {"y"};
       },
       false},
      {"limit ignored", [](Filter& f) { f.limit = 1; }, true},
  };
  for (const auto& c : cases) {
    Filter f;
    c.set(f);
    EXPECT_EQ(f.Matches(e), c.want) << c.name;
  }
}

TEST(HexTest, EncodeDecode) {
  const unsigned char bytes[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(HexEncode(bytes, 3), "00abff");
  // Decoding takes both letter cases while HexEncode gives lower case only, so a successful decode
  // does not prove that the text was lower-case.
  EXPECT_EQ(*HexDecode("00ABff"), std::vector<unsigned char>(bytes, bytes + 3));
  EXPECT_TRUE(HexDecode("")->empty());
  EXPECT_FALSE(HexDecode("0"));
  EXPECT_FALSE(HexDecode("0g"));
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace nostr
