/*
 * Builds immutable error values whose causes form a chain, and turns Go-style formats into printf
 * ones. Identity rests on the shared `impl_` pointer, so copies of an error match each other.
 */
#include "platform/errors/error.h"

namespace errors {

Error::Error() : Error(std::string("unknown error")) {}

Error::Error(std::string message)
    : impl_(std::make_shared<const Impl>(Impl{std::move(message), nullptr})) {}

Error Error::Wrapping(std::string message, Error cause) {
  Error e(std::move(message));
  e.impl_ = std::make_shared<const Impl>(
      Impl{e.impl_->message, std::make_shared<const Error>(std::move(cause))});
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Compares pointers, not text: two errors made separately with the same message differ.
    if (e->impl_ == target.impl_) return true;
  }
  return false;
}

namespace detail {
std::string GoFormatToPrintf(std::string_view format) {
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char n = format[i + 1];
      if (n == 'v' || n == 'w') {
        out += "%s";
        ++i;
        continue;
      }
      // Copies both characters at once, so the second `%` of `%%v` cannot start a verb.
      out += c;
      out += n;
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}
}  // namespace detail

}  // namespace errors
