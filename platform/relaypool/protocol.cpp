/*
 * Turns subscriptions and events into the JSON text sent to a relay, and relay text back into
 * typed messages. Outgoing frames are joined from pieces that are already JSON. Incoming text
 * first passes a cheap scan of its nesting and value count, then is parsed without exceptions, and
 * last is sorted by the type string in element 0. No state is kept between calls, and input of the
 * wrong shape ends as nullopt.
 */
#include "platform/relaypool/protocol.h"

#include <nlohmann/json.hpp>

namespace relaypool::protocol {
namespace {

using json = nlohmann::json;

// The JSON library does the escaping, so a quote or backslash in the text cannot end the string
// early.
std::string Quote(std::string_view s) { return json(std::string(s)).dump(); }

// On failure out keeps its old value.
bool GetString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Only JSON integers pass: 5 is taken, 5.0 and "5" are refused.
bool GetInt(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (it->is_number_integer()) {
    out = it->get<int64_t>();
    return true;
  }
  return false;
}

// Checks shape only; the connection runs nostr::ValidateEvent on the result. One bad tag element
// rejects the whole event, while unknown members are ignored.
std::optional<nostr::Event> ToEvent(const json& j) {
  if (!j.is_object()) return std::nullopt;
  nostr::Event e;
  if (!GetString(j, "id", e.id) || !GetString(j, "pubkey", e.pubkey) || !GetString(j, "sig", e.sig) ||
      !GetString(j, "content", e.content) || !GetInt(j, "created_at", e.created_at) ||
      !GetInt(j, "kind", e.kind))
    return std::nullopt;
  auto tags = j.find("tags");
  if (tags == j.end() || !tags->is_array()) return std::nullopt;
  e.tags.reserve(tags->size());
  for (const auto& t : *tags) {
    if (!t.is_array()) return std::nullopt;
    nostr::Tag tag;
    tag.reserve(t.size());
    for (const auto& v : t) {
      if (!v.is_string()) return std::nullopt;
      tag.push_back(v.get<std::string>());
    }
    e.tags.push_back(std::move(tag));
  }
  return e;
}

}  // namespace

std::string Req(std::string_view sub_id, const std::vector<nostr::Filter>& filters) {
  std::string out = "[\"REQ\"," + Quote(sub_id);
  for (const auto& f : filters) {
    out += ',';
    out += f.ToJson();
  }
  out += ']';
  return out;
}

std::string Close(std::string_view sub_id) { return "[\"CLOSE\"," + Quote(sub_id) + "]"; }

std::string EventMessage(const nostr::Event& event) { return "[\"EVENT\"," + nostr::ToJson(event) + "]"; }

namespace {

// A relay message is shallow: ["EVENT", sub, {"tags": [["a", ...], ...]}] nests four
// levels. Parsing a hostile message of tiny values into a DOM costs tens of times its
// size, so messages that are deeper than any protocol message, or made of more
// values than any sensible event, are refused before they are parsed.
constexpr int kMaxDepth = 8;
// 262,144, counted as opening brackets plus commas: [1,2,3] counts 3 and {} counts 1.
constexpr size_t kMaxValues = size_t{1} << 18;

// Not a validator: broken JSON may pass here and is refused by the parser. Depth 8 passes, depth 9
// does not.
bool ShapeWithinLimits(std::string_view text) {
  int depth = 0;
  size_t values = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return false;
        [[fallthrough]];
      case ',':
        if (++values > kMaxValues) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

std::optional<RelayMessage> Parse(std::string_view text) {
  if (!ShapeWithinLimits(text)) return std::nullopt;
  // A syntax error gives a discarded value, which is not an array, so the next check rejects it.
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_array() || j.empty() || !j[0].is_string()) return std::nullopt;
  // type and the pointers from str refer into j; the returned messages hold copies.
  const std::string& type = j[0].get_ref<const std::string&>();
  auto str = [&](size_t i) -> const std::string* {
    return i < j.size() && j[i].is_string() ? &j[i].get_ref<const std::string&>() : nullptr;
  };
  if (type == "EVENT") {
    const std::string* sub = str(1);
    if (!sub || j.size() < 3) return std::nullopt;
    auto ev = ToEvent(j[2]);
    if (!ev) return std::nullopt;
    return EventMsg{*sub, std::move(*ev)};
  }
  if (type == "EOSE") {
    const std::string* sub = str(1);
    if (!sub) return std::nullopt;
    return EoseMsg{*sub};
  }
  if (type == "CLOSED") {
    const std::string* sub = str(1);
    if (!sub) return std::nullopt;
    const std::string* reason = str(2);
    // The reason is optional: absent or not a string, it becomes empty.
    return ClosedMsg{*sub, reason ? *reason : ""};
  }
  if (type == "NOTICE") {
    const std::string* t = str(1);
    if (!t) return std::nullopt;
    return NoticeMsg{*t};
  }
  if (type == "OK") {
    const std::string* id = str(1);
    if (!id || j.size() < 3 || !j[2].is_boolean()) return std::nullopt;
    const std::string* reason = str(3);
    return OkMsg{*id, j[2].get<bool>(), reason ? *reason : ""};
  }
  if (type == "AUTH") return AuthMsg{};
  return std::nullopt;
}

}  // namespace relaypool::protocol
