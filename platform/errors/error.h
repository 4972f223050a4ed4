// Error values that wrap a cause, in the manner of Go's fmt.Errorf("...: %w", err).
//
//   errors::Error e = errors::New("event not found from any relay");
//   errors::Error w = errors::Errorf("failed to fetch index event: %w", e);
//   w.message() == "failed to fetch index event: event not found from any relay"
//   w.Is(e) == true   (identity of the wrapped value, like errors.Is)
//
// Functions return errors::Result<T> (std::expected<T, Error>) or
// errors::Status (std::expected<void, Error>); exceptions never cross a module.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/printf.h>

namespace errors {

class Error {
 public:
  // A default-constructed Error carries the message "unknown error"; prefer New().
  Error();
  explicit Error(std::string message);

  const std::string& message() const { return impl_->message; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return impl_->cause ? &*impl_->cause : nullptr; }
  // True when this error or any error it wraps is `target` (same identity).
  bool Is(const Error& target) const;

  static Error Wrapping(std::string message, Error cause);

 private:
  struct Impl {
    std::string message;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Impl> impl_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline Error New(std::string message) { return Error(std::move(message)); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline Status Ok() { return {}; }

namespace detail {
// Go-style verbs: %v and %w print a value's default text; everything else is printf.
std::string GoFormatToPrintf(std::string_view format);

template <class A>
decltype(auto) Printable(const A& a) {
  if constexpr (std::is_same_v<std::decay_t<A>, Error>) {
    return std::string_view(a.message());
  } else if constexpr (std::is_same_v<std::decay_t<A>, bool>) {
    return a ? std::string_view("true") : std::string_view("false");
  } else {
    return (a);
  }
}

template <class A>
void FindCause(std::shared_ptr<const Error>& out, const A& a) {
  if constexpr (std::is_same_v<std::decay_t<A>, Error>) {
    if (!out) out = std::make_shared<const Error>(a);
  }
}
}  // namespace detail

// printf-style formatting with Go's %v and %w accepted (%v/%w print the value's text).
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return fmt::sprintf(detail::GoFormatToPrintf(format), detail::Printable(args)...);
}

// Builds an error from a Go-style format. The first Error argument is the wrapped cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  std::shared_ptr<const Error> cause;
  (detail::FindCause(cause, args), ...);
  std::string msg = Sprintf(format, args...);
  if (cause) return Error::Wrapping(std::move(msg), *cause);
  return Error(std::move(msg));
}

}  // namespace errors
