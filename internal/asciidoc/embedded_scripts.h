// The converter scripts (internal/asciidoc/js/*.js), compiled into the binary.
#pragma once

#include <string_view>
#include <vector>

namespace asciidoc {

struct EmbeddedScript {
  std::string_view name;  // file name, e.g. "convert.js"
  std::string_view text;
};

const std::vector<EmbeddedScript>& EmbeddedScripts();

}  // namespace asciidoc
