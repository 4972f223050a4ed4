// How AsciiDoc reads the body of a table: which text is which cell, and
// whether a cell's text is inline markup, verbatim or blocks of its own. The
// link rewriting uses it to leave literal cells alone.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace asciidoc {

enum class TableText {
  Markup,    // separators and cell specifiers ("2+l|"), kept as they are
  Inline,    // cell text read as inline markup (the default, and every header cell)
  Literal,   // a literal cell (style l, from the cell or its column): verbatim
  Document,  // an AsciiDoc cell (style a): blocks of its own
};

struct TableSpan {
  size_t begin = 0, end = 0;  // byte offsets into the body
  TableText text = TableText::Inline;
};

// Splits the lines between a table's delimiters into spans that cover the
// body in order, following Asciidoctor's rules for cell specifiers, column
// styles (the cols attribute), spans, repeats and the header row. attributes
// holds the block attribute lines above the table ("[cols="1,2l",%header]");
// separator is '|' ('!' in a table nested in an AsciiDoc cell). A separator
// inside "[[...]]" on one line belongs to a wiki link unless the cell is
// literal, because the rewriting turns such links into markup without it.
std::vector<TableSpan> SplitTableBody(std::string_view body, std::string_view attributes, char separator);

}  // namespace asciidoc
