#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace qor::base {

// A value or a failure, for answers that travel between a task and its caller. The failure is
// one sentence unless the caller names another type (the agent host's error records).
template <class T, class E = std::string>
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

}  // namespace qor::base
