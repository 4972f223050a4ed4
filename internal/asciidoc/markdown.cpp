#include "internal/asciidoc/markdown.h"

#include "internal/asciidoc/sanitize_html.h"

namespace asciidoc {
namespace {

Conversion Convert(const Converter& converter, const std::string& markdown) {
  Conversion c = converter.Convert(ContentKind::Markdown, markdown);
  if (c.html) c.html = SanitizeHTML(*c.html);
  return c;
}

}  // namespace

errors::Result<std::string> ConvertMarkdown(const Converter& converter, const std::string& markdown) {
  return Convert(converter, markdown).html;
}

errors::Result<std::string> ConvertMarkdown(const std::string& markdown, std::chrono::milliseconds timeout,
                                            const std::vector<std::string>& childEnv) {
  ConverterOptions opts{timeout, childEnv};
  auto html =
      RunConverter(OneShotScript(ContentKind::Markdown), markdown, opts, "marked conversion failed: %w, stderr: %s");
  if (!html) return errors::Fail(html.error());
  return SanitizeHTML(*html);
}

std::vector<errors::Result<std::string>> ConvertMarkdownAll(const Converter& converter,
                                                            const std::vector<MarkdownDocument>& documents) {
  const std::string prefix = "markdown " + converter.VersionTag() + " ";
  std::vector<errors::Result<std::string>> out(documents.size(), errors::Fail(errors::New("not converted")));
  converter.ForEach(documents.size(), [&](size_t i) {
    const auto& d = documents[i];
    if (d.EventID.empty()) {
      out[i] = ConvertMarkdown(converter, d.Content);
      return;
    }
    const std::string key = prefix + d.EventID;
    if (auto known = converter.Memo().Get(key)) {
      out[i] = std::move(*known);
      return;
    }
    Conversion c = Convert(converter, d.Content);
    if (c.html || c.lasting) converter.Memo().Put(key, c.html);
    out[i] = std::move(c.html);
  });
  return out;
}

}  // namespace asciidoc
