// The contents of e-books: their indexes followed level by level (one query per
// level for all books together), deletions removed, then each book's entries
// laid out in index order.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "internal/logger/logger.h"
#include "internal/nostr/ebooks.h"
#include "internal/nostr/events.h"

namespace nostr {
namespace {

constexpr int64_t kSectionKind = 30041;
constexpr int64_t kWikiKind = 30818;
// All books of a cycle together ask for at most this many addresses: a hostile
// index with a huge list of "a" tags cannot blow up the queries.
constexpr size_t kMaxAskedAddresses = 5000;

struct Coord {
  int64_t kind;
  std::string pubkey;
  std::string d;
  std::string key() const { return errors::Sprintf("%d:%s:%s", kind, pubkey, d); }
};

std::vector<Coord> itemsOf(const Event& e, int64_t indexKind) {
  std::vector<Coord> out;
  for (const auto& tag : e.tags) {
    if (tag.size() < 2 || tag[0] != "a") continue;
    const std::string& v = tag[1];
    size_t c1 = v.find(':');
    size_t c2 = c1 == std::string::npos ? std::string::npos : v.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    int64_t kind = 0;
    try {
      kind = std::stoll(v.substr(0, c1));
    } catch (...) {
      continue;
    }
    if (kind != indexKind && kind != kSectionKind && kind != kWikiKind) continue;
    std::string pk = v.substr(c1 + 1, c2 - c1 - 1);
    if (pk.size() != 64) continue;
    out.push_back({kind, pk, v.substr(c2 + 1)});
  }
  return out;
}

std::string titleOf(const Event& e) {
  std::string t = FirstTagValue(e, "title");
  return t.empty() ? FirstTagValue(e, "d") : t;
}

}  // namespace

errors::Result<std::vector<BookContents>> EBooksService::FetchBookContents(const ctx::Context& ctx,
                                                                           const std::vector<EBookInfo>& books) const {
  std::vector<BookContents> out(books.size());
  if (books.empty()) return out;
  if (!client_) return errors::Fail("no relay client");
  const std::string& relay = relayURL_.empty() ? client_->GetPrimaryRelay() : relayURL_;
  if (relay.empty()) return errors::Fail("e-book relay not configured");

  // Level 0: the books' own index events, by id.
  std::unordered_map<std::string, EventPtr> byID;
  {
    std::vector<Filter> filters;
    for (size_t i = 0; i < books.size(); i += kDTagsPerFilter) {
      Filter f;
      for (size_t j = i; j < std::min(books.size(), i + kDTagsPerFilter); ++j) f.ids.push_back(books[j].EventID);
      filters.push_back(std::move(f));
    }
    auto events = client_->FetchEventsBatchFromRelays(ctx, filters, {relay});
    if (!events) return errors::Fail(errors::Errorf("failed to fetch e-book indexes: %w", events.error()));
    for (const auto& e : *events) {
      if (e && e->kind == indexKind_) byID.emplace(e->id, e);
    }
  }

  // Following levels: every coordinate named by an index found so far.
  std::unordered_map<std::string, EventPtr> byCoord;
  std::vector<EventPtr> frontier;
  for (const auto& [id, e] : byID) frontier.push_back(e);
  std::unordered_set<std::string> asked;
  for (int level = 0; level < kMaxBookDepth && !frontier.empty(); ++level) {
    // kind -> pubkey -> d values
    std::map<int64_t, std::map<std::string, std::set<std::string>>> wanted;
    for (const auto& e : frontier) {
      for (const auto& c : itemsOf(*e, indexKind_)) {
        if (asked.size() >= kMaxAskedAddresses) break;
        if (asked.insert(c.key()).second) wanted[c.kind][c.pubkey].insert(c.d);
      }
    }
    frontier.clear();
    if (wanted.empty()) break;
    std::vector<Filter> filters;
    for (const auto& [kind, byAuthor] : wanted) {
      for (const auto& [pk, ds] : byAuthor) {
        for (auto& f : AddressFilters(kind, pk, {ds.begin(), ds.end()})) filters.push_back(std::move(f));
      }
    }
    // An empty answer is the only failure the batch query reports: nothing of
    // this level is on the relay, and the books keep what was found so far.
    auto events = client_->FetchEventsBatchFromRelays(ctx, filters, {relay});
    if (!events) {
      logger::WithField("level", level + 1).WithField("error", events.error()).Debug("No e-book contents found at this level");
      break;
    }
    for (const auto& e : *events) {
      if (!e) continue;
      std::string d = FirstTagValue(*e, "d");
      Coord c{e->kind, e->pubkey, d};
      if (!asked.contains(c.key())) continue;  // not asked for
      auto [it, inserted] = byCoord.try_emplace(c.key(), e);
      if (!inserted && e->created_at > it->second->created_at) it->second = e;
      if (inserted && e->kind == indexKind_) frontier.push_back(e);
    }
  }

  // Deletions by the authors of everything found.
  std::vector<EventPtr> all;
  for (const auto& [k, e] : byCoord) all.push_back(e);
  std::vector<std::string> authors;
  for (const auto& e : all) authors.push_back(e->pubkey);
  if (auto deletions = client_->FetchDeletionEvents(ctx, authors)) {
    std::unordered_set<std::string> kept;
    for (const auto& e : Client::FilterDeletedEvents(all, *deletions)) kept.insert(e->id);
    for (auto it = byCoord.begin(); it != byCoord.end();) {
      it = kept.contains(it->second->id) ? std::next(it) : byCoord.erase(it);
    }
  } else {
    // Also the answer when nobody deleted anything.
    logger::WithField("error", deletions.error()).Debug("No deletion events for e-books");
  }

  // Reading order: depth first through each book's items.
  for (size_t b = 0; b < books.size(); ++b) {
    auto top = byID.find(books[b].EventID);
    if (top == byID.end()) continue;
    out[b].Found = true;
    auto& entries = out[b].Entries;
    std::vector<std::string> path;  // index coordinates being followed, against cycles
    auto walk = [&](auto&& self, const Event& index, int depth) -> void {
      for (const auto& c : itemsOf(index, indexKind_)) {
        if (entries.size() >= kMaxBookEntries) return;
        auto it = byCoord.find(c.key());
        if (it == byCoord.end()) continue;
        const EventPtr& e = it->second;
        if (c.kind == indexKind_) {
          if (depth >= kMaxBookDepth || std::find(path.begin(), path.end(), c.key()) != path.end()) continue;
          entries.push_back({depth, true, titleOf(*e), e});
          path.push_back(c.key());
          self(self, *e, depth + 1);
          path.pop_back();
        } else {
          entries.push_back({depth, false, titleOf(*e), e});
        }
      }
    };
    path.push_back(errors::Sprintf("%d:%s:%s", indexKind_, books[b].Author, books[b].DTag));
    walk(walk, *top->second, 1);
  }
  return out;
}

}  // namespace nostr
