// The server's entry point: flags, logging, configuration, then every component
// in a fixed order, a first landing page, the rewarmer and the HTTP server.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/server/adapters.h"
#include "internal/asciidoc/converter.h"
#include "internal/cache/cache.h"
#include "internal/cache/feed_cache.h"
#include "internal/cache/media_cache.h"
#include "internal/cache/rewarm.h"
#include "internal/config/config.h"
#include "internal/generator/html.h"
#include "internal/logger/logger.h"
#include "internal/nostr/client.h"
#include "internal/nostr/ebooks.h"
#include "internal/nostr/feed.h"
#include "internal/nostr/issues.h"
#include "internal/nostr/naddr.h"
#include "internal/nostr/wiki.h"
#include "internal/server/server.h"
#include "platform/context/context.h"
#include "platform/flags/flags.h"

namespace {

// Nostr event kinds. The five between 30000 and 39999 are addressable, which means that the latest
// event for an author, kind and d tag replaces earlier ones; 1 and 1621 are regular kinds.
constexpr int64_t kWikiKind = 30818;
constexpr int64_t kBlogKind = 30041;
constexpr int64_t kLongformKind = 30023;
constexpr int64_t kIndexKind = 30040;
constexpr int64_t kFeedKind = 1;
constexpr int64_t kIssueKind = 1621;
constexpr int64_t kRepoAnnouncementKind = 30617;

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: shutdown signals are taken by WaitForShutdown only.
  server::BlockShutdownSignals();

  // 1. Flags.
  flags::FlagSet fs(argv[0]);
  // These calls return pointers, not values: the settings must be read only after Parse has run,
  // and an option that is not given keeps the default named here.
  std::string* configPath = fs.String("config", "config.yaml", "Path to configuration file");
  bool* dev = fs.Bool("dev", false, "Enable development mode");
  std::string* logLevel = fs.String("log-level", "info", "Log level (debug, info, warn, error)");
  auto parsed = fs.Parse(std::vector<std::string>(argv + 1, argv + argc));
  // A value from Report is the exit code to end with; an empty one means that the start goes on.
  if (auto code = fs.Report(parsed, std::cerr)) return *code;

  // 2. Logging.
  if (*dev) {
    // Development mode takes precedence: the log level is then debug, whatever --log-level says.
    logger::Init("debug", true);
  } else {
    logger::Init(*logLevel, false);
  }

  // 3-4. Configuration.
  auto loaded = config::LoadConfig(*configPath);
  // The next line opens the result without another test, so the code relies on Fatalf not
  // returning. The same holds for the other Fatalf checks during set-up.
  if (!loaded) logger::Fatalf("Failed to load config: %v", loaded.error());
  const config::Config cfg = std::move(*loaded);
  if (auto st = cfg.Validate(); !st) logger::Fatalf("Invalid config: %v", st.error());
  if (auto st = cfg.CheckRanges(); !st) logger::Fatalf("Invalid config: %v", st.error());

  // 5.
  if (*dev) logger::Info("Development mode enabled");

  // 6-7. Caches.
  auto pageCache = cache::NewCache();
  // The page and feed caches go to both the rewarmer and the server, so what the one stores the
  // other can serve. The media cache goes to the server only.
  auto feedCache = cache::NewFeedCache();
  auto mediaCache = cache::NewMediaCache("cache/media");
  if (!mediaCache) logger::Fatalf("Failed to initialize media cache: %v", mediaCache.error());

  // 8-9. The one relay client.
  auto profileRelays = cfg.GetProfilesRelays();
  auto contactRelays = cfg.GetContactFormRelays();
  // The services, the generator and the server all share this client, so no component opens a set
  // of relay connections of its own.
  std::shared_ptr<nostr::Client> client = nostr::NewClient(cfg.Relays.Feeds, profileRelays, contactRelays);

  // 10. The rewarmer's context, never cancelled.
  ctx::Context background = ctx::Context::Background();

  // 11-12. Services. The operator's list of published authors, as hex keys.
  std::vector<std::string> publishedAuthors;
  for (const auto& npub : cfg.PublishedAuthors) {
    auto hex = nostr::DecodeNpub(npub);
    // An entry that can't be decoded stops the start instead of being skipped; otherwise the list
    // would be shorter than the operator wrote it, without notice.
    if (!hex) logger::Fatalf("Invalid config: published_authors: %s: %v", npub, hex.error());
    publishedAuthors.push_back(*hex);
  }
  if (!publishedAuthors.empty()) logger::WithField("authors", publishedAuthors.size()).Info("Publishing the listed authors only");
  const std::vector<int64_t> articleKinds = {kWikiKind, kBlogKind};
  auto wikiService = nostr::NewWikiService(client, articleKinds, kWikiKind, kIndexKind, kBlogKind, kLongformKind,
                                           publishedAuthors);
  auto feedService = nostr::NewFeedService(client, kFeedKind, cfg.Feed.ViewerBaseURL, publishedAuthors);
  auto issueService = nostr::NewIssueService(client, kIssueKind, kRepoAnnouncementKind);
  auto ebooksService = nostr::NewEBooksService(client, kIndexKind, cfg.Relays.Feeds, publishedAuthors);

  // 13. Content converters and the generator (which checks the template files).
  asciidoc::ConverterSettings conversion;
  // Any mode other than the process constant selects workers.
  conversion.mode = cfg.Conversion.Mode == config::kConversionModeProcess ? asciidoc::ConverterMode::Process
                                                                          : asciidoc::ConverterMode::Workers;
  // The clamp works on 64 bits before the value is narrowed to int, so a huge number can't wrap: 0
  // becomes 1 and 1000 becomes 256.
  conversion.workers = static_cast<int>(std::clamp<int64_t>(cfg.Conversion.Workers, 1, 256));
  conversion.timeout = std::chrono::seconds(cfg.Conversion.TimeoutSeconds);
  // Megabytes to bytes: 64 shifted left by 20 is 67,108,864. Negative values are raised to 0
  // before the cast, since as size_t they would turn into enormous sizes.
  conversion.memoBytes = static_cast<size_t>(std::max<int64_t>(cfg.Conversion.CacheMegabytes, 0)) << 20;
  logger::WithField("mode", cfg.Conversion.Mode)
      .WithField("workers", conversion.workers)
      .WithField("timeout_seconds", cfg.Conversion.TimeoutSeconds)
      .WithField("cache_megabytes", cfg.Conversion.CacheMegabytes)
      .Info("Content converters configured");
  // The settings are moved from here, so the log entry above, which reads them, has to come first.
  auto converter = asciidoc::NewConverter(std::move(conversion));
  converter->Prestart();
  // The generator gets the same time limit as the converter, and the converter itself, so both
  // work from one configuration.
  auto generated = generator::NewHTMLGenerator("templates", cfg.LinkBaseURL, cfg.SEO.SiteName, cfg.SEO.SiteURL,
                                               cfg.SEO.DefaultImage, client,
                                               std::chrono::seconds(cfg.Conversion.TimeoutSeconds), converter);
  if (!generated) logger::Fatalf("Failed to initialize HTML generator: %v", generated.error());
  // Copies the shared pointer out of the result; the rewarmer and the server's adapter then hold
  // the same generator.
  std::shared_ptr<generator::HTMLGenerator> htmlGenerator = *generated;

  // 14. Rewarmer.
  auto rewarmer = cache::NewRewarmer(pageCache, feedCache, wikiService, feedService, ebooksService, htmlGenerator,
                                     cfg.WikiIndex, cfg.BlogIndex, cfg.Feed.Relay, cfg.Feed.MaxEvents,
                                     std::chrono::minutes(cfg.Cache.RefreshIntervalMinutes),
                                     std::chrono::minutes(cfg.Feed.PollIntervalMinutes), cfg.Articles.Relay);

  // 15. A first landing page with empty lists.
  logger::Info("Generating initial landing page...");
  // Gives "/" a page before the first request can arrive. This has to happen before the rewarmer
  // starts, or the empty page could overwrite one with real content.
  auto landing = htmlGenerator->GenerateLandingPage({}, nullptr, nullptr, {}, {});
  if (!landing) {
    // Failing to make or store this page is only a warning, because the rewarmer and the server
    // can run without it.
    logger::Warnf("Failed to generate initial landing page: %v", landing.error());
  } else if (auto st = pageCache->Set("/", std::move(*landing)); !st) {
    logger::Warnf("Failed to cache initial landing page: %v", st.error());
  } else {
    logger::Info("Initial landing page cached");
  }

  // 16. Background rewarming.
  rewarmer->Start(background);

  // 17. HTTP server.
  server::Options options;
  options.scriptCDN = cfg.Server.ScriptCDN;
  options.contactNpub = cfg.Contact.Npub;
  options.accessLog = cfg.Server.AccessLog;
  options.maxConnectionsPerAddress = cfg.Server.MaxConnectionsPerAddress;
  options.siteURL = cfg.SEO.SiteURL;
  options.contactRatePerMinute = static_cast<double>(cfg.Contact.RatePerMinute);
  options.contactBurst = static_cast<double>(cfg.Contact.Burst);
  options.trustedProxy = cfg.Server.TrustedProxy;
  // Comes from the rewarmer, which is why the options are filled after it has been created.
  options.published = rewarmer->Published();
  auto srv = server::NewServer(cfg.Server.Port, pageCache, feedCache, *mediaCache,
                               adapters::IssueServiceAdapter(issueService), cfg.RepoAnnouncement,
                               adapters::GeneratorAdapter(htmlGenerator), client, options);

  // The contact page's announcement and profile, kept in memory: fetched now and
  // on the feed's shorter period.
  srv->StartContactRefresh(std::chrono::minutes(cfg.Feed.PollIntervalMinutes));

  // 18-19. Serve in a task of its own.
  std::thread serving([srv] {
    // The lambda holds its own copy of the shared pointer, so the server object lives for as long
    // as Start runs. Start blocks, hence the separate thread.
    auto st = srv->Start();
    // The server-closed error is the normal end after a shutdown. Any other error, such as a port
    // already in use, ends the process.
    if (!st && !server::IsServerClosed(st.error())) logger::Fatalf("Server failed: %v", st.error());
  });
  logger::Infof("Server started on port %d", cfg.Server.Port);
  // 20.
  logger::Info("Cache rewarming in progress... (pages will update as they become available)");

  // 21. Block until SIGINT/SIGTERM, then shut down gracefully.
  srv->WaitForShutdown();
  // Waits until Start has returned, so the components above are not destroyed under a running
  // server. It is also required by the language: destroying a thread that is still joinable calls
  // std::terminate.
  serving.join();
  return 0;
}
