// Page paths of addressable items (blog sections, longform articles, e-books).
//
// The rule: an item's path is its section's prefix followed by the slug of its
// d tag. The slug keeps ASCII letters, digits, "-", "_" and "~" and every
// non-ASCII character (case is kept), turns each other run of characters into
// one "-", trims "-" and "." at both ends, is at most 80 bytes long and is
// "item" when nothing is left. Where several addresses (author and d tag) of one
// section share a slug, each of them gets "-" and the first 8 hex digits of its
// author's key appended; addresses that still share it (one author, d tags that
// differ only in punctuation) get "-" and 8 hex digits of a hash of the d tag.
// The path changes only when the set of addresses in the section gains or
// loses a clash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace site {

struct Address {
  std::string Pubkey;  // hex
  std::string DTag;
};

std::string Slug(std::string_view dtag);

// One path per address, in order; the same address always gets the same path.
std::vector<std::string> AssignPaths(std::string_view prefix, const std::vector<Address>& addresses);

}  // namespace site
