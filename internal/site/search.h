// Full-text search over the site's wiki articles, blog sections and longform
// articles, built once per page cycle and then only read.
//
// Words are runs of ASCII letters and digits or non-ASCII characters, ASCII
// lower-cased, 2 to 40 bytes long. A query matches a document when every query
// word is a prefix of one of the document's words; matches in the title rank
// first, then the documents keep their index order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace site {

struct SearchDocument {
  std::string Path;     // site path of the page
  std::string Title;
  std::string Section;  // "Wiki", "Blog", "Article", "E-book"
  std::string Summary;  // plain text shown with a hit
  std::string Text;     // the page's readable text
};

struct SearchHit {
  std::string Path;
  std::string Title;
  std::string Section;
  std::string Summary;
};

class SearchIndex {
 public:
  explicit SearchIndex(std::vector<SearchDocument> docs);

  std::vector<SearchHit> Query(std::string_view query, size_t limit) const;

  // The compact form the browser script reads:
  // {"docs":[[path,title,section,summary],...],"words":{"word":[doc,...],...}}
  // with document numbers ascending; safe to serve as application/json.
  std::string JSON() const;

  size_t Size() const { return docs_.size(); }

 private:
  struct Doc {
    SearchHit hit;
    std::vector<std::string> titleWords;
  };
  std::vector<Doc> docs_;
  std::map<std::string, std::vector<uint32_t>, std::less<>> words_;  // word -> documents, ascending
};

// The words of a text by the rule above, in order, repeated words kept.
std::vector<std::string> SearchWords(std::string_view text);

}  // namespace site
