/*
 * Runs Markdown through a Node.js child process, which reads all of standard input and writes HTML
 * to standard output, and sanitises what comes back.
 */
#include "internal/asciidoc/markdown.h"

#include "internal/asciidoc/sanitize_html.h"

namespace asciidoc {

const char* const kMarkedScript = R"js(
const { marked } = require('marked');
const input = require('fs').readFileSync(0, 'utf8');
try {
  marked.setOptions({ breaks: true, gfm: true, headerIds: true, mangle: false });
  require('./internal/asciidoc/js/highlight.js').useMarked(marked);
  process.stdout.write(marked.parse(input));
} catch (err) {
  process.stderr.write('Error converting Markdown: ' + (err && err.message) + '\n');
  process.exit(1);
}
)js";

errors::Result<std::string> ConvertMarkdown(const std::string& markdown, std::chrono::milliseconds timeout,
                                            const std::vector<std::string>& childEnv) {
  ConverterOptions opts{timeout, childEnv};
  auto html = RunConverter(kMarkedScript, markdown, opts, "marked conversion failed: %w, stderr: %s");
  if (!html) return errors::Fail(html.error());
  // Raw HTML in the Markdown passes through marked unchanged, so the converter's output must not
  // be returned without this step.
  return SanitizeHTML(*html);
}

}  // namespace asciidoc
