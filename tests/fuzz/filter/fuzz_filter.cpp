// Fuzzes filter serialisation and matching: a filter rebuilt from its own
// JSON must serialise identically and match the same events.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/nostr/event.h"

namespace {

// Draws an event and a filter from the input, mostly with short strings and numbers from -2 to 3
// so that chance matches are likely. The filter is then written as JSON, rebuilt by FromJson and
// compared by its text and by its verdict on the same event. The order of the draws decides which
// input bytes feed which field, so changing it changes what saved inputs mean.
std::string SmallString(FuzzedDataProvider& p) { return p.ConsumeRandomLengthString(8); }

// Members absent from the JSON keep the Filter's defaults. An unknown key aborts, so a member
// newly written by ToJson needs a branch here. Tag filters drop the leading mark: "#e" fills
// tags["e"].
nostr::Filter FromJson(const nlohmann::json& j) {
  nostr::Filter f;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k == "ids")
      f.ids = it->get<std::vector<std::string>>();
    else if (k == "kinds")
      f.kinds = it->get<std::vector<int64_t>>();
    else if (k == "authors")
      f.authors = it->get<std::vector<std::string>>();
    else if (k == "since")
      f.since = it->get<int64_t>();
    else if (k == "until")
      f.until = it->get<int64_t>();
    else if (k == "limit")
      f.limit = it->get<int64_t>();
    else if (k == "search")
      f.search = it->get<std::string>();
    else if (!k.empty() && k[0] == '#')
      f.tags[k.substr(1)] = it->get<std::vector<std::string>>();
    else
      abort();
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  nostr::Filter f;
  nostr::Event e;
  e.id = SmallString(p);
  e.pubkey = SmallString(p);
  e.kind = p.ConsumeIntegralInRange<int64_t>(-2, 3);
  e.created_at = p.ConsumeIntegralInRange<int64_t>(-2, 3);
  for (int n = p.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    nostr::Tag t;
    for (int m = p.ConsumeIntegralInRange(0, 3); m > 0; --m) t.push_back(SmallString(p));
    e.tags.push_back(std::move(t));
  }
  for (int n = p.ConsumeIntegralInRange(0, 3); n > 0; --n) f.ids.push_back(SmallString(p));
  for (int n = p.ConsumeIntegralInRange(0, 3); n > 0; --n) f.kinds.push_back(p.ConsumeIntegralInRange<int64_t>(-2, 3));
  for (int n = p.ConsumeIntegralInRange(0, 3); n > 0; --n) f.authors.push_back(SmallString(p));
  if (p.ConsumeBool()) f.since = p.ConsumeIntegralInRange<int64_t>(-2, 3);
  if (p.ConsumeBool()) f.until = p.ConsumeIntegralInRange<int64_t>(-2, 3);
  f.limit = p.ConsumeIntegral<int64_t>();
  if (p.ConsumeBool()) f.search = SmallString(p);
  for (int n = p.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    // The entry exists even when no values follow, so empty tag lists are tried too. A name drawn
    // twice adds to the same list.
    auto& values = f.tags[SmallString(p)];
    for (int m = p.ConsumeIntegralInRange(0, 2); m > 0; --m) values.push_back(SmallString(p));
  }

  bool matches = f.Matches(e);
  std::string json = f.ToJson();
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception&) {
    // Only invalid UTF-8 in a string may make the text unparsable.
    for (unsigned char c : json) {
      if (c >= 0x80) return 0;
    }
    abort();
  }
  nostr::Filter g = FromJson(parsed);
  // Comparing text also catches a member that vanished or appeared on the way.
  if (g.ToJson() != json) abort();
  if (g.Matches(e) != matches) abort();
  return 0;
}
