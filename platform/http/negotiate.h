// Content-coding negotiation and entity-tag comparison for conditional requests,
// as RFC 9110 defines them (sections 12.5.3, 8.8.3 and 13.1.2).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace http {

// Whether a gzip body should be sent for these Accept-Encoding field values
// (every value of the field, in order).
//  - No field: no gzip (any coding is acceptable then, and identity is the safe one).
//  - "gzip" and "x-gzip" name the same coding; "*" stands for every coding not
//    listed; "q=0" refuses one. An unparsable or out-of-range q drops its entry.
//  - gzip is chosen when acceptable and preferred at least as much as identity.
//  - When neither is acceptable ("gzip;q=0, identity;q=0" or "*;q=0") the caller
//    sends identity all the same rather than 406 (the RFC allows either): a page
//    is more useful than an error, and identity needs no decoding.
bool AcceptsGzip(const std::vector<std::string>& acceptEncoding);

// The entity tag of the gzip form of a representation whose tag is `etag`:
// "\"abc\"" -> "\"abc-gzip\"", W/"abc" -> W/"abc-gzip". A malformed tag gets the suffix appended.
std::string GzipETag(std::string_view etag);

// Whether If-None-Match field values match the current entity tag `etag` by weak
// comparison: "*" matches any current representation; otherwise a comma-separated
// list of entity-tags ("x", W/"x"), of which one equal to `etag` once the W/ of
// either is ignored. Malformed list members are skipped. No field: false.
bool IfNoneMatch(const std::vector<std::string>& ifNoneMatch, std::string_view etag);

}  // namespace http
