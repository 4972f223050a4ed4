// Contact page and error pages, rendered per request.
#include "internal/generator/html.h"
#include "internal/nostr/naddr.h"
#include "internal/generator/values.h"
#include "internal/nostr/client.h"
#include "platform/template/value.h"

namespace generator {
namespace {

// A null form and a missing key both give an empty string, so callers need no check of their own.
std::string formValue(const std::map<std::string, std::string>* form, const char* key) {
  if (form == nullptr) return {};
  auto it = form->find(key);
  return it == form->end() ? std::string() : it->second;
}

// Keeps the order of the input; an empty vector becomes an empty list, not a missing value.
tmpl::Value stringList(const std::vector<std::string>& items) {
  tmpl::List l;
  l.reserve(items.size());
  for (const auto& s : items) l.emplace_back(s);
  return tmpl::Value(std::move(l));
}

}  // namespace

// Gathers the fields in a ContactPageData, then builds the template map by hand and renders it. A
// null repoAnnouncement or profile leaves its key out of the map, so the template has to cope with
// either being absent.
errors::Result<std::string> HTMLGenerator::GenerateContactPage(
    bool success, const std::string& errorMsg, const std::string& eventID,
    const std::map<std::string, std::string>* formData, const nostr::RepoAnnouncement* repoAnnouncement,
    const std::vector<FeedItemInfo>& /*feedItems*/, const nostr::Profile* profile) const {
  ContactPageData page;
  page.Page = basePage("Contact", "Contact " + siteName_, siteURL_ + "/contact");
  page.Success = success;
  page.Error = errorMsg;
  page.EventID = eventID;
  page.FormData.Subject = formValue(formData, "subject");
  page.FormData.Content = formValue(formData, "content");
  page.FormData.Labels = formValue(formData, "labels");

  // A reference into page, so page has to stay unmoved while the map is filled.
  const PageData& p = page.Page;
  tmpl::Map m;
  m.emplace("Title", p.Title);
  m.emplace("Description", p.Description);
  m.emplace("CanonicalURL", p.CanonicalURL);
  m.emplace("OGImage", p.OGImage);
  m.emplace("OGType", p.OGType);
  m.emplace("SiteName", p.SiteName);
  m.emplace("SiteURL", p.SiteURL);
  m.emplace("CurrentYear", p.CurrentYear);
  // The listing keys are present but empty on this page, which is why feedItems is ignored.
  m.emplace("WikiPages", tmpl::Value(tmpl::List{}));
  m.emplace("BlogItems", tmpl::Value(tmpl::List{}));
  m.emplace("FeedItems", tmpl::Value(tmpl::List{}));
  m.emplace("Success", page.Success);
  m.emplace("Error", page.Error);
  m.emplace("EventID", page.EventID);
  // The published event on the event viewer.
  if (!page.EventID.empty()) {
    // If the ID cannot be encoded as a nevent, the raw ID goes into the link instead. Without an
    // event ID, EventURL is not set at all.
    auto nevent = nostr::EncodeNevent(page.EventID);
    m.emplace("EventURL", linkBaseURL_ + "/events?id=" + (nevent ? *nevent : page.EventID));
  }
  m.emplace("FormData", ToValue(page.FormData));
  m.emplace("Profiles", tmpl::Value(tmpl::Map{}));
  if (repoAnnouncement) {
    m.emplace("RepoAnnouncement", tmpl::Value(tmpl::Map{{"Pubkey", repoAnnouncement->Pubkey},
                                                        {"DTag", repoAnnouncement->DTag},
                                                        {"Relays", stringList(repoAnnouncement->Relays)},
                                                        {"Maintainers", stringList(repoAnnouncement->Maintainers)}}));
  }
  if (profile) m.emplace("Profile", ToValue(*profile));
  // Unlike the optional keys above, this one is set even without a client, as an empty list.
  m.emplace("ContactRelays",
            nostrClient_ ? stringList(nostrClient_->GetContactRelays()) : tmpl::Value(tmpl::List{}));

  // The map is moved into the call, so every key must be added before this. The two strings are
  // the error texts for the parsing and execution steps.
  return render("contact.html", tmpl::Value(std::move(m)), "failed to parse templates: %w",
                "failed to execute base template: %w");
}

// The status code picks the texts and, separately, the template.
errors::Result<std::string> HTMLGenerator::GenerateErrorPage(int statusCode,
                                                             const std::vector<FeedItemInfo>& /*feedItems*/) const {
  PageData data;
  switch (statusCode) {
    case 404:
      data = basePage("404 - Page Not Found", "The page you're looking for doesn't exist.", siteURL_ + "/404");
      break;
    case 500:
      data = basePage("500 - Server Error", "Something went wrong on our end. Please try again later.",
                      siteURL_ + "/500");
      break;
    // Every other status shares these generic texts and points at the site root.
    default:
      data = basePage("Error", "An error occurred.", siteURL_);
  }
  // The name comes from the number itself, so 404 renders 404.html; a status with its own case
  // above also needs a template of that name.
  return renderTemplate(errors::Sprintf("%d.html", statusCode), data);
}

}  // namespace generator
