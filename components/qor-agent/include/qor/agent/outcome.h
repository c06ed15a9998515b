#pragma once

#include <utility>
#include <variant>

namespace qor::agent {

// A value or a failure, for answers that travel between agent sessions and their callers.
template <class T, class E>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
  static Outcome failure(E error) { return Outcome(std::in_place_index<1>, std::move(error)); }

  bool ok() const noexcept { return held_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  const T& value() const& { return std::get<0>(held_); }
  T& value() & { return std::get<0>(held_); }
  T&& value() && { return std::get<0>(std::move(held_)); }
  const E& error() const& { return std::get<1>(held_); }

 private:
  template <std::size_t I, class V>
  Outcome(std::in_place_index_t<I> index, V&& value) : held_(index, std::forward<V>(value)) {}
  std::variant<T, E> held_;
};

}  // namespace qor::agent
