/*
 * Fills an insertion-ordered JSON object from the item's fields, dumps it with two-space
 * indentation, then escapes the result for HTML. Optional fields are dropped when empty or not
 * positive, so a zero timestamp gives no date.
 */
#include "internal/generator/item_structured_data.h"

#include <nlohmann/json.hpp>

#include "internal/generator/dates.h"

namespace generator {

std::string BuildItemStructuredData(const ItemStructuredData& d) {
  nlohmann::ordered_json j;
  j["@context"] = "https://schema.org";
  j["@type"] = d.Type;
  j["headline"] = d.Headline;
  j["description"] = d.Description;
  j["url"] = d.URL;
  j["mainEntityOfPage"] = d.URL;
  if (!d.Image.empty()) j["image"] = d.Image;
  if (d.DatePublished > 0) j["datePublished"] = FormatISOTime(d.DatePublished);
  if (d.DateModified > 0) j["dateModified"] = FormatISOTime(d.DateModified);
  nlohmann::ordered_json author;
  author["@type"] = "Person";
  author["name"] = d.AuthorName;
  if (!d.AuthorID.empty()) author["identifier"] = d.AuthorID;
  j["author"] = author;
  if (d.WordCount > 0) j["wordCount"] = d.WordCount;
  j["publisher"] = {{"@type", "Organization"}, {"name", d.SiteName}};
  // Invalid UTF-8 in a field is replaced here; the default handler would throw.
  std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 32);
  // JSON syntax uses none of these three characters, so they occur only inside strings, where the
  // escape decodes back.
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace generator
