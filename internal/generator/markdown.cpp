// Markdown conversion of longform articles.
#include "internal/asciidoc/markdown.h"
#include "internal/generator/html.h"

namespace generator {

errors::Result<std::string> HTMLGenerator::ProcessMarkdown(const std::string& markdownContent) const {
  return asciidoc::ConvertMarkdown(*converter_, markdownContent);
}

// Pairs each body with its event ID and hands over the whole list, in input order, in one call.
// Each entry is its own Result, so one document can carry an error beside converted ones.
std::vector<errors::Result<std::string>> HTMLGenerator::ProcessMarkdownAll(
    const std::vector<ContentDocument>& docs) const {
  std::vector<asciidoc::MarkdownDocument> in;
  in.reserve(docs.size());
  for (const auto& d : docs) in.push_back({d.EventID, d.Content});
  return asciidoc::ConvertMarkdownAll(*converter_, in);
}

}  // namespace generator
