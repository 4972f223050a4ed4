// Fuzzes the YAML configuration reader with arbitrary file contents. It must
// never crash or throw; a configuration it accepts is valid and complete
// (every default applied), and the relay lists split from it hold only
// non-empty URLs with no quote left at either end.
#include <cstdint>
#include <string>

#include "internal/config/config.h"
#include "tests/fuzz/support/response_check.h"

namespace {

using fuzzing::Fail;

void checkList(const std::vector<std::string>& list) {
  for (const auto& u : list) {
    if (u.empty()) Fail("empty relay in a list");
    // White space goes first, then quotes: blanks inside quotes stay.
    for (char end : {u.front(), u.back()})
      if (end == '"' || end == '\'') Fail("relay not trimmed of quotes", u);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string yaml(reinterpret_cast<const char*>(data), size);
  checkList(config::ParseRelayList(yaml));

  auto c = config::ParseConfig(yaml);
  if (!c) {
    if (c.error().message().empty()) Fail("error without a message");
    return 0;
  }
  if (!c->Validate()) Fail("accepted configuration does not validate", yaml);
  if (c->Relays.Feeds.empty() || c->Relays.Profiles.empty() || c->Relays.ContactForm.empty() ||
      c->LinkBaseURL.empty() || c->Feed.Relay.empty() || c->Feed.ViewerBaseURL.empty() ||
      c->Server.ScriptCDN.empty() || c->SEO.SiteName.empty() || c->SEO.SiteURL.empty() ||
      c->SEO.DefaultImage.empty() || c->Articles.Relay.empty() || c->Contact.Npub.empty())
    Fail("default not applied to a text field", yaml);
  if (c->Cache.RefreshIntervalMinutes == 0 || c->Feed.PollIntervalMinutes == 0 || c->Feed.MaxEvents == 0 ||
      c->Server.Port == 0 || c->Conversion.TimeoutSeconds == 0)
    Fail("default not applied to a number", yaml);
  checkList(c->GetProfilesRelays());
  checkList(c->GetContactFormRelays());
  return 0;
}
