// Lexer and parser of Go text/template syntax.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/template/node.h"

namespace tmpl::internal {

struct ParseEnv {
  std::pmr::memory_resource* arena;
  // Keeps constant values alive for as long as the trees.
  std::function<const Value*(Value)> keepValue;
  const std::map<std::string, Func, std::less<>>* funcs;
};

// Parses src (which must outlive the trees) as template `name`; returns the top-level tree
// followed by one tree per {{define}} / {{block}}.
errors::Result<std::vector<Tree*>> ParseTemplate(const ParseEnv& env, std::string_view name,
                                                 std::string_view src);

Builtin LookupBuiltin(std::string_view name);

}  // namespace tmpl::internal
