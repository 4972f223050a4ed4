// A set of named HTML templates with Go text/template syntax and html/template's
// contextual autoescaping.
//
//   tmpl::Set set;
//   set.Funcs({{"icon", IconFunc}});              // before parsing
//   if (auto st = set.ParseFiles({"templates/components.html", "templates/base.html",
//                                 "templates/page.html"}); !st) ...
//   errors::Result<std::string> html = set.Execute("base.html", data);
//
// Language: actions with trim markers and comments, fields, map keys, variables (:= and =),
// pipelines, parenthesised calls, if / else if / else, range (lists; maps in key order;
// $i, $e :=; else; break; continue), with / else, define, template, block, and the
// built-ins and, or, not, len, index, slice, eq, ne, lt, le, gt, ge, print, printf,
// println, urlquery, html, js, call. A missing map key or a field of the empty value is
// the empty value (prints nothing, false in if).
//
// Escaping follows html/template: every printed value is escaped for the HTML, attribute,
// URL, srcset, JavaScript or CSS context it lands in; HTML values pass unchanged in HTML
// text, JS values inside scripts; HTML comments are dropped; a template called from a
// non-text context runs as a copy escaped for that context. Actions inside JavaScript
// template literals are refused. Errors read "template: NAME:LINE:COL: ...".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/template/value.h"

namespace tmpl {

class Set {
 public:
  Set();
  ~Set();
  Set(Set&&) noexcept;
  Set& operator=(Set&&) noexcept;

  // Registers functions usable by templates parsed afterwards.
  Set& Funcs(const std::map<std::string, Func>& funcs);
  // Parses each file; the template is named by the file's base name, plus every
  // {{define}} inside. Later definitions replace earlier ones. Read errors are
  // returned as the operating system's message with the path.
  errors::Status ParseFiles(const std::vector<std::string>& paths);
  // Parses text as the template `name`.
  errors::Status Parse(const std::string& name, std::string_view text);
  bool Has(std::string_view name) const;
  // Escapes (once, on first execution) and runs template `name` against data. Escaping
  // errors (a template that ends inside a tag, branches that end in different contexts)
  // and execution errors are returned; the partial output is discarded. Safe to call
  // from several threads at once; Parse and Funcs are not allowed after the first Execute.
  errors::Result<std::string> Execute(std::string_view name, const Value& data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tmpl
