// Markdown conversion of longform articles.
#include "internal/asciidoc/markdown.h"
#include "internal/generator/html.h"

namespace generator {

errors::Result<std::string> HTMLGenerator::ProcessMarkdown(const std::string& markdownContent) const {
  return asciidoc::ConvertMarkdown(markdownContent, conversionTimeout_);
}

}  // namespace generator
