// The HTML of a wiki article's content, converted as Djot or as AsciiDoc by the rule of
// asciidoc::ChooseWikiFormat (its "m" and "format" tags, else what the text looks like).
#pragma once

#include <string>

#include "internal/asciidoc/processor.h"
#include "internal/nostr/events.h"
#include "platform/errors/error.h"

namespace generator {

errors::Result<std::string> ConvertWikiContent(const asciidoc::Processor& proc, const nostr::WikiEvent& wiki);

}  // namespace generator
