// Shared by the HTTP fuzz targets: an input read as a request written out in
// text, the way it would arrive on the wire (but without its framing rules):
//
//   METHOD TARGET [anything]\n
//   Name: value\n          (any number of header lines; "\r\n" also ends a line)
//   \n
//   body                   (every byte after the blank line)
//
// A line without a colon counts as a header with an empty value. The input
// never fails to read: whatever is missing stays empty.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzzing {

struct RequestText {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline std::string_view nextLine(std::string_view& in, bool& ended) {
  auto nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  ended = nl == std::string_view::npos;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline RequestText ReadRequestText(std::string_view in) {
  RequestText t;
  bool ended = false;
  std::string_view first = nextLine(in, ended);
  auto sp = first.find(' ');
  t.method.assign(first.substr(0, sp));
  if (sp != std::string_view::npos) {
    std::string_view rest = first.substr(sp + 1);
    t.target.assign(rest.substr(0, rest.find(' ')));
  }
  while (!ended) {
    std::string_view line = nextLine(in, ended);
    if (line.empty()) {
      t.body.assign(in);
      break;
    }
    auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    t.headers.emplace_back(std::string(trimBlanks(name)), std::string(trimBlanks(value)));
  }
  return t;
}

}  // namespace fuzzing
