// Which markup a wiki article is written in: Djot (what wiki clients now write) or AsciiDoc
// (older articles).
//
// The rule, in order:
//  1. A format tag decides: an "m" tag (media type) of text/djot, or a "format" tag of djot,
//     means Djot; an "m" tag of text/asciidoc or text/x-asciidoc, or a "format" tag of
//     asciidoc or adoc, means AsciiDoc (letter case and surrounding blanks do not matter; the
//     "m" tag is asked first). Any other value counts as no tag.
//  2. Otherwise the text is read for constructs that only one of the two has (outside code
//     blocks): AsciiDoc's "= Title" and "== Section" lines, ":name:" attribute entries,
//     "[source,...]" and other block attribute lines, "NOTE:" admonitions, "----" / "...."
//     / "|===" delimited blocks, and "name:target[...]" macros; Djot's "[text](url)" links
//     and "![alt](url)" images, "[^note]" footnotes, "::: name" divs, "{.class}" attributes
//     and "{=mark=}" style spans, and pipe tables. "# Heading" lines, "```" fences and "> "
//     quotes lean towards Djot a little (AsciiDoc accepts them too).
//  3. The side with more weight wins; a tie, and text with none of these, is AsciiDoc.
#pragma once

#include <string_view>

namespace asciidoc {

enum class WikiFormat { AsciiDoc, Djot };

// mimeTag and formatTag are the values of the event's "m" and "format" tags, empty when it
// has none.
WikiFormat ChooseWikiFormat(std::string_view mimeTag, std::string_view formatTag, std::string_view content);

const char* WikiFormatName(WikiFormat f);

}  // namespace asciidoc
