// Only for the libFuzzer build with a clang whose concepts level hides libstdc++'s
// <expected>: a minimal std::expected with the members this code base uses. Force-included
// (-include) into the fuzz target's translation units; other builds never see it.
#pragma once

#include <version>

#if defined(__clang__) && !defined(__cpp_lib_expected)
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Tag that selects building the error in place. The explicit default constructor keeps a bare `{}`
// from turning into the tag.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

// Marks a value as an error, so expected can tell the two apart even when T and E are the same
// type.
template <class E>
class unexpected {
 public:
  // Excluding unexpected itself leaves copies and moves to the implicit constructors instead of
  // wrapping the object again.
  template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected> && is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& e) : e_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};
// Takes E by value, so arrays decay: `unexpected("x")` becomes unexpected<const char*>, which
// expected<T, string> can still convert.
template <class E>
unexpected(E) -> unexpected<E>;

// Lets the value constructor of expected refuse any unexpected<G>, which would otherwise compete
// for a T constructible from it.
template <class T>
struct is_unexpected_shim : false_type {};
template <class E>
struct is_unexpected_shim<unexpected<E>> : true_type {};

// Index 0 of the variant is the value and index 1 the error. Access goes by index, because access
// by type would not compile when T and E are equal.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected()
    requires is_default_constructible_v<T>
      : v_(in_place_index<0>) {}
  // Implicit only when U converts implicitly to T, so `return value;` works without opening up
  // explicit conversions.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && !is_same_v<remove_cvref_t<U>, in_place_t> &&
             !is_unexpected_shim<remove_cvref_t<U>>::value && is_constructible_v<T, U>)
  constexpr explicit(!is_convertible_v<U, T>) expected(U&& u) : v_(in_place_index<0>, std::forward<U>(u)) {}
  // Deliberately implicit, so a function can return an unexpected directly; G only has to be able
  // to construct E.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}
  template <class... A>
  constexpr explicit expected(in_place_t, A&&... a) : v_(in_place_index<0>, std::forward<A>(a)...) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : v_(in_place_index<1>, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // Requires has_value(): on an error get_if gives null and the dereference is undefined. The
  // arrow operators have the same precondition.
  constexpr T& operator*() & { return *get_if<0>(&v_); }
  constexpr const T& operator*() const& { return *get_if<0>(&v_); }
  constexpr T&& operator*() && { return std::move(*get_if<0>(&v_)); }
  constexpr T* operator->() { return get_if<0>(&v_); }
  constexpr const T* operator->() const { return get_if<0>(&v_); }
  // Checked access, unlike operator*: std::get throws std::bad_variant_access when an error is
  // held.
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr T&& value() && { return std::move(std::get<0>(v_)); }
  // Requires that an error is held, the reverse of operator*.
  constexpr E& error() & { return *get_if<1>(&v_); }
  constexpr const E& error() const& { return *get_if<1>(&v_); }
  constexpr E&& error() && { return std::move(*get_if<1>(&v_)); }
  template <class U>
  constexpr T value_or(U&& d) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(d));
  }

 private:
  variant<T, E> v_;
};

// A variant can't hold void, so success is stored as an empty optional and has_value() is the
// inverse of e_.has_value().
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : e_(u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : e_(std::move(u).error()) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : e_(in_place, std::forward<A>(a)...) {}

  constexpr bool has_value() const noexcept { return !e_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {}
  // Valid only after has_value() returned false, since dereferencing an empty optional is
  // undefined.
  constexpr E& error() & { return *e_; }
  constexpr const E& error() const& { return *e_; }
  constexpr E&& error() && { return std::move(*e_); }

 private:
  optional<E> e_;
};

}  // namespace std

#endif
