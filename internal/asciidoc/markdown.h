// Markdown conversion for longform articles: marked (GitHub-flavoured, line
// breaks kept, heading ids, e-mail addresses left readable) through the
// Converter, then the same sanitising as AsciiDoc output. No link rewriting.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/asciidoc/converter.h"
#include "platform/errors/error.h"

namespace asciidoc {

// Sanitised HTML, or "node.js not found: %w" /
// "marked conversion failed: %w, stderr: %s".
errors::Result<std::string> ConvertMarkdown(const Converter& converter, const std::string& markdown);

// The same with one child process per conversion (process mode): timeout
// bounds each child (zero: none); childEnv is added to its environment.
errors::Result<std::string> ConvertMarkdown(const std::string& markdown,
                                            std::chrono::milliseconds timeout = kDefaultConversionTimeout,
                                            const std::vector<std::string>& childEnv = {});

struct MarkdownDocument {
  std::string EventID;  // empty: not remembered
  std::string Content;
};
// ConvertMarkdown for each document on all of the converter's workers at once,
// remembered by event id in the converter's memo (failures the document caused
// too); result i is that of document i.
std::vector<errors::Result<std::string>> ConvertMarkdownAll(const Converter& converter,
                                                            const std::vector<MarkdownDocument>& documents);

}  // namespace asciidoc
