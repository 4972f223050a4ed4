/*
 * Wraps the HTML generator and the issue service in two small classes that implement the server's
 * interfaces, so the server can be built against those interfaces alone. Each call is forwarded
 * directly, and its result or error comes back as the wrapped object returned it. The adapters
 * hold no state beyond a shared pointer, which keeps the wrapped object alive as long as the
 * adapter. Callers reach the classes only through the two factory functions at the end.
 */
#include "cmd/server/adapters.h"

namespace adapters {
namespace {

class Generator final : public server::HTMLGeneratorInterface {
 public:
  explicit Generator(std::shared_ptr<const generator::HTMLGenerator> g) : g_(std::move(g)) {}

  errors::Result<std::string> GenerateContactPage(bool success, const std::string& errorMsg,
                                                  const std::string& eventID,
                                                  const std::map<std::string, std::string>* formData,
                                                  const nostr::RepoAnnouncement* repoAnnouncement,
                                                  const nostr::Profile* profile) const override {
    // The wrapped method has one more parameter than the interface. An empty value fills it, and
    // it must stand before profile.
    return g_->GenerateContactPage(success, errorMsg, eventID, formData, repoAnnouncement, {}, profile);
  }
  errors::Result<std::string> GenerateErrorPage(int statusCode) const override {
    // Here too the empty second argument fills a parameter that the interface does not offer.
    return g_->GenerateErrorPage(statusCode, {});
  }
  errors::Result<std::string> GenerateSearchPage(const std::string& query,
                                                 const std::vector<site::SearchHit>& hits) const override {
    return g_->GenerateSearchPage(query, hits);
  }

 private:
  std::shared_ptr<const generator::HTMLGenerator> g_;
};

class Issues final : public server::IssueServiceInterface {
 public:
  explicit Issues(std::shared_ptr<const nostr::IssueService> s) : s_(std::move(s)) {}

  errors::Result<std::shared_ptr<const nostr::RepoAnnouncement>> FetchRepoAnnouncement(
      const ctx::Context& ctx, const std::string& repoNaddr) const override {
    return s_->FetchRepoAnnouncement(ctx, repoNaddr);
  }
  errors::Result<std::string> PublishIssue(const ctx::Context& ctx, const nostr::RepoAnnouncement& repo,
                                           const nostr::IssueRequest& req,
                                           const std::string& privateKey) const override {
    // The key is passed on by reference, and the adapter keeps no copy of it.
    return s_->PublishIssue(ctx, repo, req, privateKey);
  }
  errors::Result<std::string> PublishSignedIssue(const ctx::Context& ctx, const nostr::Event& event) const override {
    return s_->PublishSignedIssue(ctx, event);
  }

 private:
  std::shared_ptr<const nostr::IssueService> s_;
};

}  // namespace

std::shared_ptr<server::HTMLGeneratorInterface> GeneratorAdapter(
    std::shared_ptr<const generator::HTMLGenerator> generator) {
  // The pointer is not tested here; it must not be null, because the first page request
  // dereferences it.
  return std::make_shared<Generator>(std::move(generator));
}

std::shared_ptr<server::IssueServiceInterface> IssueServiceAdapter(
    std::shared_ptr<const nostr::IssueService> issues) {
  return std::make_shared<Issues>(std::move(issues));
}

}  // namespace adapters
