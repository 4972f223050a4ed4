// Runs an escaped template tree against a value, appending to an output string.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "platform/template/node.h"

namespace tmpl::internal {

errors::Status ExecuteTree(const Tree* t, const Value& data, std::string& out);

}  // namespace tmpl::internal
