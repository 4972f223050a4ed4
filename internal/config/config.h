// The server's configuration, read once at start from a YAML file.
//
// Every field that is empty (text) or zero (number) after reading gets its
// default; negative numbers are kept as written. Keys not listed are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace config {

// Defaults (placeholders under the reserved .example domain).
inline constexpr const char* kDefaultFeedsRelay = "wss://relay.tolvern.example";
inline constexpr const char* kDefaultProfilesRelays =
    "wss://relay.tolvern.example,wss://profiles.tolvern.example,wss://contact.tolvern.example";
inline constexpr const char* kDefaultContactFormRelays =
    "wss://contact.tolvern.example,wss://inbox1.tolvern.example,wss://inbox2.tolvern.example,"
    "wss://inbox3.tolvern.example";
inline constexpr const char* kDefaultLinkBaseURL = "https://viewer.tolvern.example";
inline constexpr const char* kDefaultViewerBaseURL = "https://viewer.tolvern.example";
inline constexpr const char* kDefaultSiteName = "Tolvern";
inline constexpr const char* kDefaultSiteURL = "https://tolvern.example";
inline constexpr const char* kDefaultImage = "/static/Tolvern_Graphic_Landscape.png";
inline constexpr const char* kDefaultScriptCDN = "https://cdn.tolvern.example";
// The contact account shown on the contact page (a generated placeholder key).
inline constexpr const char* kDefaultContactNpub =
    "npub1hpf5gentkrzsu8qc29cswp2vuy5gtnq5x0kcp45xzsd4nwh5u27q84y2ny";
inline constexpr int64_t kDefaultRefreshIntervalMinutes = 30;
inline constexpr int64_t kDefaultPollIntervalMinutes = 5;
inline constexpr int64_t kDefaultMaxEvents = 30;
inline constexpr int64_t kDefaultPort = 8080;
// The largest demo and test documents convert in well under a second.
inline constexpr int64_t kDefaultConversionTimeoutSeconds = 10;
inline constexpr const char* kConversionModeWorkers = "workers";  // long-lived converter workers
inline constexpr const char* kConversionModeProcess = "process";  // one Node.js process per conversion
inline constexpr int64_t kDefaultConversionCacheMegabytes = 128;
inline constexpr int64_t kDefaultMaxConnectionsPerAddress = 256;
inline constexpr int64_t kDefaultContactRatePerMinute = 5;
inline constexpr int64_t kDefaultContactBurst = 5;

struct RelaysConfig {
  std::string Feeds;        // relays.feeds: one URL, not split
  std::string Profiles;     // relays.profiles: comma-separated
  std::string ContactForm;  // relays.contactform: comma-separated
};

struct CacheConfig {
  int64_t RefreshIntervalMinutes = 0;  // cache.refresh_interval_minutes
};

struct FeedConfig {
  std::string Relay;                // feed.relay (default: Relays.Feeds)
  int64_t PollIntervalMinutes = 0;  // feed.poll_interval_minutes
  int64_t MaxEvents = 0;            // feed.max_events
  std::string ViewerBaseURL;        // feed.viewer_base_url: viewer of feed note links
};

struct ServerConfig {
  int64_t Port = 0;                // server.port
  bool EnableCompression = false;  // server.enable_compression (accepted, unused)
  std::string ScriptCDN;           // server.script_cdn: https origin allowed in script-src
  bool AccessLog = true;           // server.access_log: one info line per request
  // server.max_connections_per_address: concurrent connections one client
  // address may hold; a negative value means no limit.
  int64_t MaxConnectionsPerAddress = 0;
  // server.trusted_proxy: IP address of the reverse proxy whose X-Forwarded-For
  // names the client; empty: the socket's peer is the client.
  std::string TrustedProxy;
};

struct SEOConfig {
  std::string SiteName;      // seo.site_name
  std::string SiteURL;       // seo.site_url
  std::string DefaultImage;  // seo.default_image
};

struct ArticlesConfig {
  std::string Relay;  // articles.relay: where longform articles are read (default: Relays.Feeds)
};

struct ContactConfig {
  std::string Npub;  // contact.npub: the account whose profile the contact page shows
  // contact.rate_per_minute / contact.burst: submissions (form and API together)
  // per client address, a token bucket; a negative rate turns the limit off.
  int64_t RatePerMinute = 0;
  int64_t Burst = 0;
};

struct ConversionConfig {
  int64_t TimeoutSeconds = 0;  // conversion.timeout_seconds: limit per content conversion
  std::string Mode;            // conversion.mode: "workers" (default) or "process"
  int64_t Workers = 0;         // conversion.workers: converter workers (default: the number of cores)
  int64_t CacheMegabytes = 0;  // conversion.cache_megabytes: budget of the remembered conversions
};

// The number of cores, at least one.
int64_t DefaultConversionWorkers();

struct Config {
  std::string WikiIndex;         // wiki_index (required)
  std::string BlogIndex;         // blog_index
  std::string RepoAnnouncement;  // repo_announcement
  RelaysConfig Relays;
  std::string LinkBaseURL;  // link_base_url
  CacheConfig Cache;
  FeedConfig Feed;
  ServerConfig Server;
  SEOConfig SEO;
  ArticlesConfig Articles;
  ContactConfig Contact;
  ConversionConfig Conversion;
  // published_authors: npubs whose longform articles, feed notes and e-books are
  // published (a YAML list, or one comma-separated text); empty: every author's.
  // The wiki and the blog follow their indexes whatever this holds.
  std::vector<std::string> PublishedAuthors;

  // "wiki_index is required", else "relays.feeds is required", else
  // "conversion.mode must be \"workers\" or \"process\"", else ok.
  errors::Status Validate() const;
  // Numbers that must lie in a range (after the defaults): the intervals, the
  // conversion time limit and the port. The error names the key, the range and
  // the value: "server.port must be between 1 and 65535, got 70000".
  errors::Status CheckRanges() const;
  std::vector<std::string> GetProfilesRelays() const;
  std::vector<std::string> GetContactFormRelays() const;
};

// Fills every empty or zero field with its default.
void ApplyDefaults(Config& c);

// A comma-separated relay list: pieces trimmed of white space, then of quote
// characters; empty pieces dropped; order and duplicates kept.
std::vector<std::string> ParseRelayList(const std::string& list);

// Reads, parses and completes the file. Errors: "failed to read config file: %w",
// "failed to parse config file: %w", "wiki_index is required".
errors::Result<Config> LoadConfig(const std::string& path);
// The same from YAML text (for tests).
errors::Result<Config> ParseConfig(const std::string& yaml);

}  // namespace config
