// The contextual autoescaper: walks a template and the templates it calls, computes the
// HTML/CSS/JS context at every action and attaches the escapers that the context needs.
// Templates called in a context other than HTML text run as escaped copies.
#pragma once

#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/template/context.h"
#include "platform/template/node.h"

namespace tmpl::internal {

struct EscapeState {
  std::map<std::string, Tree*, std::less<>>* trees;  // derived copies are added here
  std::map<std::string, Context, std::less<>> output;
  std::pmr::memory_resource* arena;
};

// Escapes the template `name` (and everything it calls) for execution from HTML text.
errors::Status EscapeTemplate(EscapeState& st, std::string_view name);

}  // namespace tmpl::internal
