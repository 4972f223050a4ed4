#include "internal/asciidoc/table_cells.h"

#include <re2/re2.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

namespace asciidoc {
namespace {

// Bounds on the work a hostile table can ask for: repeats of one cell, rows
// one cell spans, and all such steps together.
constexpr long kMaxRepeat = 10000;
constexpr long kMaxRowspan = 10000;
constexpr long kMaxSteps = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBlankLine(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }
bool KnownStyle(char c) { return std::string_view("dsemhla").find(c) != std::string_view::npos; }

re2::StringPiece Piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

long ToCount(std::string_view digits) {
  long n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    n = std::min(n * 10 + (c - '0'), 1000000L);
  }
  return n;
}

struct CellSpec {
  long colspan = 1, rowspan = 1, repeat = 1;
  char style = 0;  // one of KnownStyle, or 0
};

// A cell specifier as Asciidoctor writes it before a separator: a span
// ("2+", ".3+", "2.3+") or a repeat ("3*"), an alignment, a style letter.
std::optional<CellSpec> ParseCellSpec(std::string_view s) {
  static const RE2 re(R"((?:(\d+(?:\.\d*)?|(?:\d*\.)?\d+)([*+]))?([<^>](?:\.[<^>]?)?|(?:[<^>]?\.)?[<^>])?([a-z])?)");
  std::string number, op, align, style;
  if (!RE2::FullMatch(Piece(s), re, &number, &op, &align, &style)) return std::nullopt;
  CellSpec spec;
  if (!op.empty()) {
    size_t dot = number.find('.');
    std::string_view n(number);
    std::string_view first = n.substr(0, dot);
    std::string_view second = dot == std::string::npos ? std::string_view() : n.substr(dot + 1);
    long a = first.empty() ? 1 : ToCount(first);
    long b = second.empty() ? 1 : ToCount(second);
    if (op == "+") {
      spec.colspan = std::max(a, 1L);
      spec.rowspan = std::max(b, 1L);
    } else {
      spec.repeat = std::max(a, 1L);
    }
  }
  if (style.size() == 1 && KnownStyle(style[0])) spec.style = style[0];
  return spec;
}

// An attribute of the block attribute lines by name, its value quoted either
// way or bare.
std::string NamedAttributePattern(std::string_view names) {
  return R"re([\[,][ \t]*(?:)re" + std::string(names) + R"re()[ \t]*=[ \t]*(?:"([^"]*)"|'([^']*)'|([^,\]"']*)))re";
}
const RE2& ColsAttribute() {
  static const RE2 re(NamedAttributePattern("cols"));
  return re;
}
const RE2& OptionsAttribute() {
  static const RE2 re(NamedAttributePattern("options|opts"));
  return re;
}

// The last value the attribute lines give an attribute.
std::optional<std::string> NamedAttribute(std::string_view attributes, const RE2& re) {
  std::optional<std::string> last;
  re2::StringPiece input = Piece(attributes);
  std::string dq, sq, bare;
  while (RE2::FindAndConsume(&input, re, &dq, &sq, &bare)) last = dq + sq + bare;
  return last;
}

// An option set on the table: "%name" in the first positional attribute of an
// attribute line ([%header,cols=2]), or a name in options (or opts).
bool HasOption(std::string_view attributes, std::string_view name) {
  for (size_t line = 0; line < attributes.size();) {
    size_t nl = std::min(attributes.find('\n', line), attributes.size());
    std::string_view first = attributes.substr(line, nl - line);
    first = first.substr(0, first.find_first_of(",]"));
    for (size_t at = first.find('%'); at != std::string_view::npos; at = first.find('%', at + 1)) {
      std::string_view rest = first.substr(at + 1);
      if (rest.substr(0, name.size()) == name &&
          (rest.size() == name.size() || std::string_view("%#. \t").find(rest[name.size()]) != std::string_view::npos))
        return true;
    }
    line = nl + 1;
  }
  auto options = NamedAttribute(attributes, OptionsAttribute());
  if (!options) return false;
  std::string_view list(*options);
  for (size_t from = 0; from <= list.size();) {
    size_t comma = std::min(list.find(',', from), list.size());
    std::string_view item = list.substr(from, comma - from);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
    if (item == name) return true;
    from = comma + 1;
  }
  return false;
}

// The columns the cols attribute declares, with their styles (0 for none);
// empty when the attribute is missing or declares none.
std::vector<char> ColumnStyles(std::string_view attributes) {
  auto value = NamedAttribute(attributes, ColsAttribute());
  if (!value) return {};
  std::string records;
  for (char c : *value)
    if (c != ' ') records += c;
  std::vector<char> styles;
  if (!records.empty() && records.find_first_not_of("0123456789") == std::string::npos && records[0] != '0') {
    styles.assign(static_cast<size_t>(std::min(ToCount(records), 1000L)), 0);
    return styles;
  }
  static const RE2 column(R"((?:(\d+)\*)?([<^>](?:\.[<^>]?)?|(?:[<^>]?\.)?[<^>])?(\d+%?|~)?([a-z])?)");
  char split = records.find(',') != std::string::npos ? ',' : ';';
  std::string_view all(records);
  for (size_t from = 0; from <= all.size() && styles.size() < 1000;) {
    size_t end = std::min(all.find(split, from), all.size());
    std::string_view record = all.substr(from, end - from);
    from = end + 1;
    std::string times, align, width, style;
    if (record.empty()) {
      styles.push_back(0);
    } else if (RE2::FullMatch(Piece(record), column, &times, &align, &width, &style)) {
      long n = times.empty() ? 1 : std::min(ToCount(times), 1000L);
      char st = style.size() == 1 && KnownStyle(style[0]) ? style[0] : 0;
      for (long i = 0; i < n && styles.size() < 1000; ++i) styles.push_back(st);
    }
  }
  return styles;
}

// Whether the text before the first separator of a line is a cell specifier
// on its own, which opens a cell at the start of the line.
std::optional<CellSpec> StartSpec(std::string_view line, char separator) {
  size_t at = line.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view before = line.substr(0, at);
  while (!before.empty() && IsBlank(before.front())) before.remove_prefix(1);
  return ParseCellSpec(before);
}

std::string_view LineAt(std::string_view body, size_t from) {
  size_t nl = body.find('\n', from);
  std::string_view line = body.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// An implicit header row: a first line that is not blank, followed by a blank
// line, after which the next line opens a new cell.
bool ImplicitHeader(std::string_view body, char separator) {
  std::string_view first = LineAt(body, 0);
  if (IsBlankLine(first)) return false;
  size_t next = body.find('\n');
  if (next == std::string_view::npos || next + 1 >= body.size()) return false;
  if (!IsBlankLine(LineAt(body, next + 1))) return false;
  for (size_t at = next + 1; at < body.size();) {
    std::string_view line = LineAt(body, at);
    if (!IsBlankLine(line)) return line.front() == separator || StartSpec(line, separator).has_value();
    size_t nl = body.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return true;
}

// Rows and columns as Asciidoctor's table parser counts them: a cell's column
// is the number of cells before it in its row; a row ends when the columns it
// visits (with the spans of rows above) reach the column count, which comes
// from cols or else from the first row.
class Rows {
 public:
  Rows(std::vector<char> styles, bool header)
      : styles_(std::move(styles)), colcount_(styles_.empty() ? -1 : static_cast<long>(styles_.size())),
        header_(header) {}

  // The style the next cell to close gets from its specifier or its column.
  char StyleOf(const CellSpec& spec) const {
    if (header_ && !bodyRow_) return 0;
    if (spec.style) return spec.style;
    return rowCells_ < styles_.size() ? styles_[rowCells_] : 0;
  }

  // Closes a cell (each of its repeats); eol when the close comes from a
  // line that opens the next cell.
  TableText Close(const CellSpec& spec, bool eol) {
    bool literal = false, document = false;
    long repeat = std::min(spec.repeat, kMaxRepeat);
    for (long i = 1; i <= repeat; ++i) {
      char style = StyleOf(spec);
      literal = literal || style == 'l';
      document = document || style == 'a';
      if (steps_ > kMaxSteps) break;
      for (long r = 1; r < std::min(spec.rowspan, kMaxRowspan); ++r) {
        if (rowspans_.size() <= static_cast<size_t>(r)) rowspans_.resize(r + 1, 0);
        rowspans_[r] += spec.colspan;
      }
      steps_ += 1 + std::min(spec.rowspan, kMaxRowspan);
      visits_ += spec.colspan;
      ++rowCells_;
      long effective = visits_ + rowspans_.front();
      bool atEnd = colcount_ == -1 || effective >= colcount_;
      if (atEnd && (colcount_ != -1 || linenum_ > 0 || (eol && i == repeat))) CloseRow(colcount_ != -1 && effective > colcount_);
    }
    // A literal repeat keeps the text as written for all of them.
    return literal ? TableText::Literal : document ? TableText::Document : TableText::Inline;
  }

  // A line that opens a cell at its start.
  void Advance() { ++linenum_; }

 private:
  void CloseRow(bool dropped) {
    if (!dropped) bodyRow_ = true;
    if (colcount_ == -1) colcount_ = visits_;
    visits_ = 0;
    rowCells_ = 0;
    rowspans_.pop_front();
    if (rowspans_.empty()) rowspans_.push_back(0);
  }

  std::vector<char> styles_;
  long colcount_;
  bool header_;
  bool bodyRow_ = false;  // a row has been closed: the header row is done
  size_t rowCells_ = 0;
  long visits_ = 0;
  std::deque<long> rowspans_{0};
  long linenum_ = -1;
  long steps_ = 0;
};

}  // namespace

std::vector<TableSpan> SplitTableBody(std::string_view body, std::string_view attributes, char separator) {
  bool header = HasOption(attributes, "header") ||
                (!HasOption(attributes, "noheader") && ImplicitHeader(body, separator));
  Rows rows(ColumnStyles(attributes), header);

  std::vector<TableSpan> spans;
  size_t done = 0;  // body[0, done) is covered by spans
  bool open = false;
  CellSpec openSpec;
  char openStyle = 0;
  auto emit = [&](size_t end, TableText text) {
    if (end > done) spans.push_back({done, end, text});
    done = std::max(done, end);
  };
  // Ends the open cell at end, then opens one after the separator at sep.
  auto next = [&](size_t end, size_t sep, const CellSpec& spec, bool eol) {
    if (open) {
      emit(end, rows.Close(openSpec, eol));
    } else if (body.substr(done, end - done).find_first_not_of(" \t\r\n") != std::string_view::npos) {
      emit(end, rows.Close(CellSpec{}, eol));  // text before the first separator is a cell of its own
    }
    emit(sep + 1, TableText::Markup);
    open = true;
    openSpec = spec;
    openStyle = rows.StyleOf(spec);
  };

  for (size_t ls = 0; ls < body.size();) {
    size_t nl = body.find('\n', ls);
    size_t le = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(ls, le - ls);
    size_t pos = ls;  // where the search for the next separator starts
    if (!line.empty() && line.front() == separator) {
      next(ls, ls, CellSpec{}, true);
      rows.Advance();
      pos = ls + 1;
    } else if (auto spec = StartSpec(line, separator)) {
      size_t sep = ls + line.find(separator);
      size_t specStart = ls + line.find_first_not_of(" \t");
      next(std::min(specStart, sep), sep, *spec, true);
      rows.Advance();
      pos = sep + 1;
    }
    // The next "]]" on this line, searched once from where it is needed.
    size_t nextClose = std::string_view::npos;
    bool closeKnown = false;
    for (size_t j = pos; j < le; ++j) {
      char c = body[j];
      if (c == '\\') {
        ++j;
        continue;
      }
      if (c == '[' && j + 1 < le && body[j + 1] == '[' && !(open && openStyle == 'l')) {
        if (!closeKnown || (nextClose != std::string_view::npos && nextClose < j + 2)) {
          nextClose = body.substr(0, le).find("]]", j + 2);
          closeKnown = true;
        }
        if (nextClose != std::string_view::npos) j = nextClose + 1;
        continue;
      }
      if (c != separator) continue;
      // A specifier for the next cell ends the text before the separator,
      // after a blank.
      size_t k = j;
      while (k > pos && !IsBlank(body[k - 1])) --k;
      std::optional<CellSpec> spec;
      if (k > pos && k < j) spec = ParseCellSpec(body.substr(k, j - k));
      next(spec ? k : j, j, spec.value_or(CellSpec{}), false);
      pos = j + 1;
    }
    ls = nl == std::string_view::npos ? body.size() : nl + 1;
  }
  if (open) {
    emit(body.size(), rows.Close(openSpec, true));
  } else {
    emit(body.size(), TableText::Inline);
  }
  return spans;
}

}  // namespace asciidoc
