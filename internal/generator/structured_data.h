// The JSON-LD document of a wiki article page.
#pragma once

#include <string>

namespace generator {

// A Schema.org Article object: headline, description, url and publisher, one
// member per line, every value a JSON string safe inside a script element.
std::string generateArticleStructuredData(const std::string& title, const std::string& summary,
                                          const std::string& canonicalURL, const std::string& siteName);

}  // namespace generator
