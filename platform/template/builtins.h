// The built-in template functions of text/template (all but and, or and call, which the
// executor evaluates itself).
#pragma once

#include <span>
#include <string>

#include "platform/errors/error.h"
#include "platform/template/node.h"

namespace tmpl::internal {

// Runs built-in b on args; the result is stored in `result` or returned as a pointer to
// one of the arguments.
errors::Result<const Value*> CallBuiltin(Builtin b, std::span<const Value* const> args, Value& result);

// fmt.Sprint / Sprintln / Sprintf over template values.
void Sprint(std::span<const Value* const> args, bool ln, std::string& out);
void Sprintf(std::string_view format, std::span<const Value* const> args, std::string& out);

// evalArgs of html/template: a single string argument as it is, anything else through Sprint.
void EvalArgs(std::span<const Value* const> args, std::string& out);

}  // namespace tmpl::internal
