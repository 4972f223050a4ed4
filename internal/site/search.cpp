/*
 * Splits page text into lower-cased words, maps each word to the documents that hold it, and
 * answers prefix queries from that map or dumps it as JSON. The constructor and Query both split
 * text with SearchWords, so indexed words and query words follow the same rules and can be
 * compared byte by byte. A document number is a position in docs_ and links the word lists to the
 * hits and title words.
 */
#include "internal/site/search.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/site/text.h"

namespace site {
namespace {

constexpr size_t kMinWord = 2;
constexpr size_t kMaxWord = 40;
// Bounds a hostile document's share of the index.
constexpr size_t kMaxWordsPerDoc = 20000;
constexpr size_t kMaxQueryWords = 8;

bool prefixOfAny(const std::vector<std::string>& words, std::string_view q) {
  for (const auto& w : words) {
    if (w.starts_with(q)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> SearchWords(std::string_view text) {
  std::string valid = ValidUTF8(text);
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= kMinWord && cur.size() <= kMaxWord) out.push_back(cur);
    cur.clear();
  };
  for (size_t i = 0; i < valid.size(); ++i) {
    auto c = static_cast<unsigned char>(valid[i]);
    if (c >= 0x80) {
      // U+FFFD and the common punctuation blocks (U+2000-U+206F) separate words.
      if (valid.compare(i, 3, "\xEF\xBF\xBD") == 0 || (c == 0xE2 && i + 1 < valid.size() &&
                                                      static_cast<unsigned char>(valid[i + 1]) == 0x80)) {
        flush();
        // Both separators matched here are three bytes long: two are skipped now and the loop's
        // ++i takes the third. ValidUTF8 has made sure that the sequence is complete.
        i += 2;
        continue;
      }
      if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xC0) {
        flush();  // Latin-1 punctuation and no-break space
        ++i;
        continue;
      }
      // Continuation bytes land here too: being below 0xC0, they cannot match the lead byte tests
      // above, so a character such as é enters the word whole.
      cur += static_cast<char>(c);
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      cur += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      cur += static_cast<char>(c - 'A' + 'a');
    } else {
      flush();
    }
  }
  flush();
  return out;
}

SearchIndex::SearchIndex(std::vector<SearchDocument> docs) {
  docs_.reserve(docs.size());
  for (auto& d : docs) {
    uint32_t n = static_cast<uint32_t>(docs_.size());
    std::set<std::string> seen;
    size_t count = 0;
    for (auto* field : {&d.Title, &d.Summary, &d.Text}) {
      for (auto& w : SearchWords(*field)) {
        // This leaves the inner loop alone, but count stays above the limit, so the fields that
        // follow stop at their first word.
        if (++count > kMaxWordsPerDoc) break;
        // Documents are numbered in ascending order and seen admits a word once per document, so
        // the lists come out ascending and without duplicates.
        if (seen.insert(w).second) words_[w].push_back(n);
      }
    }
    Doc doc;
    doc.titleWords = SearchWords(d.Title);
    doc.hit = SearchHit{ValidUTF8(d.Path), ValidUTF8(d.Title), ValidUTF8(d.Section), ValidUTF8(d.Summary)};
    docs_.push_back(std::move(doc));
  }
}

std::vector<SearchHit> SearchIndex::Query(std::string_view query, size_t limit) const {
  std::vector<std::string> q = SearchWords(query);
  if (q.size() > kMaxQueryWords) q.resize(kMaxQueryWords);
  if (q.empty()) return {};
  // Documents that hold a word starting with each query word.
  std::vector<uint32_t> matched;
  bool first = true;
  for (const auto& w : q) {
    std::set<uint32_t> these;
    // The map is sorted, so the words that start with w stand together from lower_bound on:
    // "relay" reaches "relay" and "relays" and stops at the first word without the prefix.
    for (auto it = words_.lower_bound(w); it != words_.end() && it->first.starts_with(w); ++it) {
      these.insert(it->second.begin(), it->second.end());
    }
    if (first) {
      matched.assign(these.begin(), these.end());
      first = false;
    } else {
      std::vector<uint32_t> kept;
      for (uint32_t d : matched) {
        if (these.count(d)) kept.push_back(d);
      }
      matched = std::move(kept);
    }
    if (matched.empty()) return {};
  }
  // matched is ascending at this point, so documents with equally many query words in the title
  // keep their index order.
  std::stable_sort(matched.begin(), matched.end(), [&](uint32_t a, uint32_t b) {
    auto inTitle = [&](uint32_t d) {
      size_t n = 0;
      for (const auto& w : q) n += prefixOfAny(docs_[d].titleWords, w) ? 1 : 0;
      return n;
    };
    return inTitle(a) > inTitle(b);
  });
  std::vector<SearchHit> out;
  for (uint32_t d : matched) {
    if (out.size() >= limit) break;
    out.push_back(docs_[d].hit);
  }
  return out;
}

std::string SearchIndex::JSON() const {
  nlohmann::json docs = nlohmann::json::array();
  for (const auto& d : docs_) docs.push_back({d.hit.Path, d.hit.Title, d.hit.Section, d.hit.Summary});
  nlohmann::json words = nlohmann::json::object();
  for (const auto& [w, list] : words_) words[w] = list;
  nlohmann::json out = {{"docs", std::move(docs)}, {"words", std::move(words)}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace site
