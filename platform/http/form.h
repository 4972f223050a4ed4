// Form values with the rules of Go's url.ParseQuery and Request.ParseForm.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/request.h"

namespace http {

class Values {
 public:
  // The first value of key, or "".
  std::string Get(const std::string& key) const;
  bool Has(const std::string& key) const { return m_.count(key) > 0; }
  void Add(const std::string& key, std::string value) { m_[key].push_back(std::move(value)); }
  const std::vector<std::string>* All(const std::string& key) const;
  const std::map<std::string, std::vector<std::string>>& map() const { return m_; }

 private:
  std::map<std::string, std::vector<std::string>> m_;
};

// Largest URL-encoded body that ParseForm reads (Go's 10 MiB).
inline constexpr int64_t kMaxFormBytes = 10 << 20;

struct ParsedForm {
  Values form;       // body values first, then query values, per name
  Values postForm;   // body values only
  errors::Status status;  // the first error met; the values hold what parsed
};

// Go's url.ParseQuery: pairs split at '&' (a ';' in a pair is an error), '+' is a
// blank, malformed escapes are errors; parsing goes on after an error.
Values ParseQuery(std::string_view query, errors::Status* status = nullptr);

// Go's mime.ParseMediaType: the lower-cased media type and its parameters.
errors::Result<std::pair<std::string, std::map<std::string, std::string>>> ParseMediaType(
    std::string_view v);

// Go's Request.ParseForm: for POST, PUT and PATCH a body of type
// application/x-www-form-urlencoded (at most kMaxFormBytes) is read first; a
// multipart body is not read; then the query string.
ParsedForm ParseForm(const Request& r);

}  // namespace http
