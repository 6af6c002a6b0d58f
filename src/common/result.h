// A small std::expected-style result: a value or an error, never an exception.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace larkspire {

// Wrapping the error in its own type lets Result and Status tell a failure from a success value,
// even when T and E are the same type.
template <typename E>
struct Unexpected {
  E error;
};
// The argument is decayed, so a string literal gives Unexpected<const char*>. It becomes E only
// when a Result or Status is built from it.
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  // This constructor is not explicit, so returning a plain T from a function that returns Result
  // makes a success.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Any G from which E can be built is accepted. The error is moved into the variant's second
  // slot.
  template <typename G>
  Result(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The assert only works in debug builds. With NDEBUG, std::get on an error result throws
  // std::bad_variant_access.
  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
  // The rvalue overload lets a caller move the error out, as in std::move(document).error().
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// A result that carries no value on success.
template <typename E>
class [[nodiscard]] Status {
 public:
  Status() = default;
  template <typename G>
  Status(Unexpected<G> failure) : error_(std::move(failure.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const E& error() const { assert(failed_); return error_; }

 private:
  // error_ is value-initialised and means something only when failed_ is set, so E must be
  // default-constructible.
  E error_{};
  bool failed_ = false;
};

}  // namespace larkspire
