/*
 * Turns YAML text into a completed Config. LoadConfig reads the bytes and hands them to
 * ParseConfig, which loads the YAML, decodes the known keys, fills the defaults and insists on a
 * wiki index. Decoding gathers its problems in one list, so a single failed load can report
 * several wrong fields. Validate and CheckRanges are not part of loading: a caller runs them on
 * the finished Config, after the defaults, because a zero that still awaits its default would fail
 * the ranges.
 */
#include "internal/config/config.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

namespace config {
namespace {

// The system's message for an errno value, starting lower-case like the rest of an error chain.
std::string OSError(int e) {
  std::string m = std::strerror(e);
  // Only an ASCII capital in first place changes, so "No such file or directory" becomes "no such
  // file or directory".
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') m[0] = static_cast<char>(m[0] - 'A' + 'a');
  return m;
}

// The file's bytes, or the operating system's message in the form "open x: ...".
errors::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved before the message is built, since the string work may itself change errno.
    int e = errno;
    return errors::Fail("open " + path + ": " + OSError(e));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any byte arrived; the read is simply repeated.
      if (errno == EINTR) continue;
      // Saved before close, which can overwrite errno.
      int e = errno;
      ::close(fd);
      return errors::Fail("read " + path + ": " + OSError(e));
    }
    // Zero bytes means the end of the file, so an empty file gives an empty string and no error.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string Mark(const YAML::Node& n) {
  const YAML::Mark m = n.Mark();
  if (m.line < 0) return "";
  return "line " + std::to_string(m.line + 1) + ": ";
}

std::string Describe(const YAML::Node& n) {
  if (n.IsSequence()) return "!!seq";
  if (n.IsMap()) return "!!map";
  return "!!str `" + n.Scalar() + "`";
}

// Decoding a node into a field; a node of the wrong shape or type is an error.
class Decoder {
 public:
  // In the order of decoding; Decode takes an empty list as success.
  std::vector<std::string> problems;

  // An absent or null key leaves the output untouched, so the initial value of the struct survives
  // until the defaults are applied. Any scalar is taken as its text: 5 becomes "5".
  void Str(const YAML::Node& parent, const char* key, std::string& out) {
    YAML::Node n = parent[key];
    // The test for a missing node must come first, because asking such a node for its type throws.
    if (!n || n.IsNull()) return;
    if (!n.IsScalar()) return fail(n, "string");
    out = n.Scalar();
  }

  // A list of texts: a YAML sequence of scalars, or one comma-separated scalar.
  void StrList(const YAML::Node& parent, const char* key, std::vector<std::string>& out) {
    YAML::Node n = parent[key];
    if (!n || n.IsNull()) return;
    if (n.IsScalar()) {
      out = ParseRelayList(n.Scalar());
      return;
    }
    if (!n.IsSequence()) return fail(n, "[]string");
    // Collected aside, so a bad item leaves the output as it was. The first bad item ends the
    // list, and only that one is reported.
    std::vector<std::string> items;
    for (const auto& item : n) {
      if (!item.IsScalar()) return fail(item, "string");
      // Items are split too: the single item "a,b" adds two entries.
      for (auto& piece : ParseRelayList(item.Scalar())) items.push_back(std::move(piece));
    }
    out = std::move(items);
  }

  void Int(const YAML::Node& parent, const char* key, int64_t& out) {
    YAML::Node n = parent[key];
    if (!n || n.IsNull()) return;
    int64_t v = 0;
    // yaml-cpp tags a quoted scalar "!", so "8080" in quotes is refused although its digits would
    // decode. Text such as abc or 1.5 fails in the conversion.
    if (!n.IsScalar() || n.Tag() == "!" || !YAML::convert<int64_t>::decode(n, v)) return fail(n, "int64");
    out = v;
  }

  void Bool(const YAML::Node& parent, const char* key, bool& out) {
    YAML::Node n = parent[key];
    if (!n || n.IsNull()) return;
    bool v = false;
    if (!n.IsScalar() || n.Tag() == "!" || !YAML::convert<bool>::decode(n, v)) return fail(n, "bool");
    out = v;
  }

  // A nested section: absent or null is an empty section; anything else but a mapping is an error.
  std::optional<YAML::Node> Section(const YAML::Node& parent, const char* key) {
    YAML::Node n = parent[key];
    if (!n || n.IsNull()) return std::nullopt;
    if (!n.IsMap()) {
      // One problem stands for the whole section: the empty result makes Decode skip its keys.
      fail(n, std::string("the ") + key + " section");
      return std::nullopt;
    }
    return n;
  }

 private:
  void fail(const YAML::Node& n, const std::string& into) {
    problems.push_back(Mark(n) + "cannot unmarshal " + Describe(n) + " into " + into);
  }
};

errors::Result<Config> Decode(const YAML::Node& root) {
  Config c;
  // Empty text loads as a null document; the blank Config then fails in ParseConfig for want of a
  // wiki index.
  if (!root || root.IsNull()) return c;
  Decoder d;
  // Keys can be looked up only in a mapping, so any other root ends decoding at once, with a
  // message in the same form as the collected ones.
  if (!root.IsMap()) {
    return errors::Fail("yaml: unmarshal errors:\n  " + Mark(root) + "cannot unmarshal " + Describe(root) +
                        " into the configuration");
  }
  d.Str(root, "wiki_index", c.WikiIndex);
  d.Str(root, "blog_index", c.BlogIndex);
  d.Str(root, "repo_announcement", c.RepoAnnouncement);
  d.Str(root, "link_base_url", c.LinkBaseURL);
  d.StrList(root, "published_authors", c.PublishedAuthors);
  if (auto s = d.Section(root, "relays")) {
    d.Str(*s, "feeds", c.Relays.Feeds);
    d.Str(*s, "profiles", c.Relays.Profiles);
    d.Str(*s, "contactform", c.Relays.ContactForm);
  }
  if (auto s = d.Section(root, "cache")) d.Int(*s, "refresh_interval_minutes", c.Cache.RefreshIntervalMinutes);
  if (auto s = d.Section(root, "feed")) {
    d.Str(*s, "relay", c.Feed.Relay);
    d.Int(*s, "poll_interval_minutes", c.Feed.PollIntervalMinutes);
    d.Int(*s, "max_events", c.Feed.MaxEvents);
    d.Str(*s, "viewer_base_url", c.Feed.ViewerBaseURL);
  }
  if (auto s = d.Section(root, "server")) {
    d.Int(*s, "port", c.Server.Port);
    d.Bool(*s, "enable_compression", c.Server.EnableCompression);
    d.Str(*s, "script_cdn", c.Server.ScriptCDN);
    d.Bool(*s, "access_log", c.Server.AccessLog);
    d.Int(*s, "max_connections_per_address", c.Server.MaxConnectionsPerAddress);
    d.Str(*s, "trusted_proxy", c.Server.TrustedProxy);
  }
  if (auto s = d.Section(root, "seo")) {
    d.Str(*s, "site_name", c.SEO.SiteName);
    d.Str(*s, "site_url", c.SEO.SiteURL);
    d.Str(*s, "default_image", c.SEO.DefaultImage);
  }
  if (auto s = d.Section(root, "articles")) d.Str(*s, "relay", c.Articles.Relay);
  if (auto s = d.Section(root, "contact")) {
    d.Str(*s, "npub", c.Contact.Npub);
    d.Int(*s, "rate_per_minute", c.Contact.RatePerMinute);
    d.Int(*s, "burst", c.Contact.Burst);
  }
  if (auto s = d.Section(root, "conversion")) {
    d.Int(*s, "timeout_seconds", c.Conversion.TimeoutSeconds);
    d.Str(*s, "mode", c.Conversion.Mode);
    d.Int(*s, "workers", c.Conversion.Workers);
    d.Int(*s, "cache_megabytes", c.Conversion.CacheMegabytes);
  }
  // One problem is enough to drop the partly filled Config; each gets its own indented line.
  if (!d.problems.empty()) {
    std::string msg = "yaml: unmarshal errors:";
    for (const auto& p : d.problems) msg += "\n  " + p;
    return errors::Fail(msg);
  }
  return c;
}

// A key written as '' cannot be told from a missing one; both get the default.
void DefaultStr(std::string& v, const std::string& def) {
  if (v.empty()) v = def;
}
// Only zero is replaced, so -1 stays and can carry a meaning such as "no limit".
void DefaultInt(int64_t& v, int64_t def) {
  if (v == 0) v = def;
}

// A fixed set of characters, independent of the locale and well defined for negative char values,
// unlike std::isspace.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// The booleans, WikiIndex, BlogIndex, RepoAnnouncement, TrustedProxy and PublishedAuthors are not
// touched here and stay as read.
void ApplyDefaults(Config& c) {
  DefaultStr(c.Relays.Feeds, kDefaultFeedsRelay);
  DefaultStr(c.Relays.Profiles, kDefaultProfilesRelays);
  DefaultStr(c.Relays.ContactForm, kDefaultContactFormRelays);
  DefaultStr(c.LinkBaseURL, kDefaultLinkBaseURL);
  DefaultInt(c.Cache.RefreshIntervalMinutes, kDefaultRefreshIntervalMinutes);
  DefaultStr(c.Feed.Relay, c.Relays.Feeds);
  DefaultInt(c.Feed.PollIntervalMinutes, kDefaultPollIntervalMinutes);
  DefaultInt(c.Feed.MaxEvents, kDefaultMaxEvents);
  DefaultStr(c.Feed.ViewerBaseURL, kDefaultViewerBaseURL);
  DefaultInt(c.Server.Port, kDefaultPort);
  DefaultStr(c.Server.ScriptCDN, kDefaultScriptCDN);
  DefaultStr(c.SEO.SiteName, kDefaultSiteName);
  DefaultStr(c.SEO.SiteURL, kDefaultSiteURL);
  DefaultStr(c.SEO.DefaultImage, kDefaultImage);
  DefaultStr(c.Articles.Relay, c.Relays.Feeds);
  DefaultStr(c.Contact.Npub, kDefaultContactNpub);
  DefaultInt(c.Contact.RatePerMinute, kDefaultContactRatePerMinute);
  DefaultInt(c.Contact.Burst, kDefaultContactBurst);
  DefaultInt(c.Conversion.TimeoutSeconds, kDefaultConversionTimeoutSeconds);
  DefaultInt(c.Server.MaxConnectionsPerAddress, kDefaultMaxConnectionsPerAddress);
  DefaultStr(c.Conversion.Mode, kConversionModeWorkers);
  DefaultInt(c.Conversion.Workers, DefaultConversionWorkers());
  DefaultInt(c.Conversion.CacheMegabytes, kDefaultConversionCacheMegabytes);
}

int64_t DefaultConversionWorkers() {
  // The library returns 0 when it cannot tell the number of cores.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::vector<std::string> ParseRelayList(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // A view into the list, copied only when it is kept. For "a, b" the pieces are "a" and " b",
    // the second trimmed to "b".
    std::string_view piece(list.data() + start, (comma == std::string::npos ? list.size() : comma) - start);
    while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
    while (!piece.empty() && (piece.front() == '"' || piece.front() == '\'')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '"' || piece.back() == '\'')) piece.remove_suffix(1);
    // Checked after trimming, so " , ," yields nothing and a trailing comma adds no entry.
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// An empty mode passes, so a Config without defaults can be checked. Loading accepts an unknown
// mode such as "threads"; it is refused only here.
errors::Status Config::Validate() const {
  if (WikiIndex.empty()) return errors::Fail("wiki_index is required");
  if (Relays.Feeds.empty()) return errors::Fail("relays.feeds is required");
  if (!Conversion.Mode.empty() && Conversion.Mode != kConversionModeWorkers && Conversion.Mode != kConversionModeProcess)
    return errors::Fail("conversion.mode must be \"workers\" or \"process\"");
  return errors::Ok();
}

namespace {
// Intervals and time limits become time spans: at most ten years.
constexpr int64_t kMaxMinutes = 10LL * 366 * 24 * 60;
// 10 * 366 * 24 * 60 is 5270400 minutes, hence 316224000 seconds.
constexpr int64_t kMaxSeconds = kMaxMinutes * 60;

// Both bounds are allowed. The unit text brings its own trailing space, and is empty for a bare
// number like the port.
errors::Status inRange(const char* key, int64_t v, int64_t lo, int64_t hi, const char* unit) {
  if (v >= lo && v <= hi) return errors::Ok();
  return errors::Fail(std::string(key) + " must be " + unit + "between " + std::to_string(lo) + " and " +
                      std::to_string(hi) + ", got " + std::to_string(v));
}
}  // namespace

// Stops at the first key out of range. Negative numbers pass through loading and the defaults
// unchanged and are caught here.
errors::Status Config::CheckRanges() const {
  if (auto st = inRange("cache.refresh_interval_minutes", Cache.RefreshIntervalMinutes, 1, kMaxMinutes,
                        "a number of minutes ");
      !st)
    return st;
  if (auto st = inRange("feed.poll_interval_minutes", Feed.PollIntervalMinutes, 1, kMaxMinutes, "a number of minutes ");
      !st)
    return st;
  if (auto st = inRange("conversion.timeout_seconds", Conversion.TimeoutSeconds, 1, kMaxSeconds,
                        "a number of seconds ");
      !st)
    return st;
  return inRange("server.port", Server.Port, 1, 65535, "");
}

std::vector<std::string> Config::GetProfilesRelays() const { return ParseRelayList(Relays.Profiles); }
std::vector<std::string> Config::GetContactFormRelays() const { return ParseRelayList(Relays.ContactForm); }

errors::Result<Config> ParseConfig(const std::string& yaml) {
  // A placeholder, needed because the value is assigned inside the try block; it is either
  // overwritten or left behind by the return in the handler.
  errors::Result<Config> decoded = errors::Fail("empty");
  try {
    // The YAML library reports bad syntax by throwing; the handler gives it the same prefix as a
    // decoding failure.
    decoded = Decode(YAML::Load(yaml));
  } catch (const std::exception& e) {
    return errors::Fail(errors::Errorf("failed to parse config file: %w", errors::New(e.what())));
  }
  if (!decoded) return errors::Fail(errors::Errorf("failed to parse config file: %w", decoded.error()));
  Config c = std::move(*decoded);
  ApplyDefaults(c);
  // Comes after decoding, so a field of the wrong type is reported before a missing wiki index.
  if (c.WikiIndex.empty()) return errors::Fail("wiki_index is required");
  return c;
}

errors::Result<Config> LoadConfig(const std::string& path) {
  auto data = ReadFile(path);
  if (!data) return errors::Fail(errors::Errorf("failed to read config file: %w", data.error()));
  return ParseConfig(*data);
}

}  // namespace config
