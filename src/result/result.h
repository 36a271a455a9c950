// The one way the host reports a failure that a caller must handle: a value,
// or an Error carrying the text the page (or the log) is shown. Exceptions are
// kept for faults nobody expects; each boundary that catches them turns them
// into an Error text too.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvi {

// Why something failed, in the words the page sees. The relay's texts are
// built in relay/errors.h; other layers word their own.
struct Error {
  std::string text;
};

template <typename T, typename E>
class Result;

namespace result_detail {
template <typename U>
inline constexpr bool kIsResult = false;
template <typename T, typename E>
inline constexpr bool kIsResult<Result<T, E>> = true;

// What a Result<T> may be made from as its value: anything a T is made from,
// except an error or another result.
template <typename U, typename T>
concept ValueOf =
    std::is_constructible_v<T, U> && !std::is_base_of_v<Error, std::remove_cvref_t<U>> &&
    !kIsResult<std::remove_cvref_t<U>>;
}  // namespace result_detail

// `E` stays Error unless a caller needs more than the text (a call record
// also says whether the text was JSON at all); such types derive from Error.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
  static_assert(std::is_base_of_v<Error, E>, "a result's error carries a text");
  static_assert(!std::is_same_v<std::remove_cv_t<T>, E>, "a value cannot be its own error");

 public:
  // Implicit both ways, so `return value;` and `return Error{...};` read
  // like plain returns.
  template <result_detail::ValueOf<T> U = T>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value; asking a failed result for it throws std::logic_error with
  // the error's text (a caller that did not check meets the failure as is).
  T& value() & { return std::get<0>(checked()); }
  const T& value() const& { return std::get<0>(checked()); }
  T&& value() && { return std::get<0>(std::move(checked())); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only on a failed result.
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E>& checked() {
    if (!ok()) throw std::logic_error(std::get<1>(state_).text);
    return state_;
  }
  const std::variant<T, E>& checked() const {
    if (!ok()) throw std::logic_error(std::get<1>(state_).text);
    return state_;
  }

  std::variant<T, E> state_;
};

// Success without a value, or an Error.
template <typename E>
class [[nodiscard]] Result<void, E> {
  static_assert(std::is_base_of_v<Error, E>, "a result's error carries a text");

 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }

  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
  bool failed_ = false;
};

}  // namespace quorvi
