// Conversion of page-data records into template values. Field names are the
// record's member names; HTML and script fields become the trusted kinds.
#pragma once

#include <vector>

#include "internal/generator/records.h"
#include "internal/nostr/profile.h"
#include "platform/template/value.h"

namespace generator {

tmpl::Value ToValue(const WikiPageInfo& v);
tmpl::Value ToValue(const BlogItemInfo& v);
tmpl::Value ToValue(const ArticleItemInfo& v);
tmpl::Value ToValue(const EBookInfo& v);
tmpl::Value ToValue(const FeedItemInfo& v);
tmpl::Value ToValue(const ContactFormData& v);
tmpl::Value ToValue(const nostr::Profile& p);
tmpl::Value ToValue(const nostr::ProfileMap& m);

template <class T>
tmpl::Value ToValue(const std::vector<T>& items) {
  tmpl::List l;
  l.reserve(items.size());
  for (const auto& it : items) l.push_back(ToValue(it));
  return tmpl::Value(std::move(l));
}

// The PageData fields as map entries (Profiles as an empty map when absent, so
// that templates can look authors up on every page).
tmpl::Map PageDataMap(const PageData& d);
tmpl::Value ToValue(const PageData& d);
tmpl::Value ToValue(const LandingPageData& d);
tmpl::Value ToValue(const BlogPageData& d);

}  // namespace generator
