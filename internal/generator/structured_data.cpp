/*
 * Builds the JSON-LD text of a wiki article from fixed lines, passing each value through
 * JSONQuote; an empty summary still yields a description member.
 */
#include "internal/generator/structured_data.h"

#include "internal/generator/jsonenc.h"

namespace generator {

std::string generateArticleStructuredData(const std::string& title, const std::string& summary,
                                          const std::string& canonicalURL, const std::string& siteName) {
  std::string out = "{\n";
  out += "\t\t\"@context\": " + JSONQuote("https://schema.org") + ",\n";
  out += "\t\t\"@type\": " + JSONQuote("Article") + ",\n";
  out += "\t\t\"headline\": " + JSONQuote(title) + ",\n";
  out += "\t\t\"description\": " + JSONQuote(summary) + ",\n";
  out += "\t\t\"url\": " + JSONQuote(canonicalURL) + ",\n";
  out += "\t\t\"publisher\": {\n";
  out += "\t\t\t\"@type\": " + JSONQuote("Organization") + ",\n";
  // No comma follows, as this is the publisher's last member; one added after it would need it.
  out += "\t\t\t\"name\": " + JSONQuote(siteName) + "\n";
  out += "\t\t}\n";
  out += "\t}";
  return out;
}

}  // namespace generator
