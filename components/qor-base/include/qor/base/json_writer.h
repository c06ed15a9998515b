#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::base {

// Writes JSON text in one of two layouts:
//   compact: no whitespace at all (answers to the page, agent protocol lines);
//   pretty:  every member and element on its own line, two spaces per level, "{}" and "[]" for
//            empty containers, nothing after the closing bracket (files).
// Strings are escaped the one way every writer here uses: \" \\ \b \t \n \f \r, other control
// characters below U+0020 as \u00xx with lower-case hex digits, everything else as itself in
// UTF-8 (ill-formed UTF-8 is written as U+FFFD, so the output is always well-formed).
//
// Fixed records are written field by field in their own order:
//   JsonWriter w(JsonWriter::Layout::pretty);
//   w.begin_object().key("name").string(app.name).key("allowedAt").number(app.allowed_at);
//   w.end_object();
//   std::string text = std::move(w).take();
// Generic values (event payloads, protocol params) go through value(), which writes object
// members in ascending order of name.
//
// The writer does not check the nesting it is given: keys belong inside objects, one value per key.
class JsonWriter {
 public:
  enum class Layout { compact, pretty };

  explicit JsonWriter(Layout layout = Layout::compact) : pretty_(layout == Layout::pretty) {}
  // Writes into `buffer`, emptied first, so that its storage serves again (take() gives it back):
  // for large texts written over and over.
  JsonWriter(Layout layout, std::string buffer)
      : pretty_(layout == Layout::pretty), out_(std::move(buffer)) {
    out_.clear();
  }

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& string(std::string_view value);
  // The text, or null when there is none (the counterpart of JsonIn::read_optional_string).
  JsonWriter& optional_string(const std::optional<std::string>& value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonWriter& number(T value) {
    if constexpr (std::is_signed_v<T>) {
      return signed_number(static_cast<std::int64_t>(value));
    } else {
      return unsigned_number(static_cast<std::uint64_t>(value));
    }
  }
  // Shortest text that reads back as the same double; whole values keep a ".0"; NaN and the
  // infinities, which JSON cannot hold, are written as null.
  JsonWriter& number(double value);
  // A generic value, members in ascending order of name.
  JsonWriter& value(const nlohmann::json& value);
  // Text that is already JSON in the compact layout, written as it is (for nesting the output of
  // another writer). The caller vouches for it.
  JsonWriter& raw(std::string_view json_text);

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  JsonWriter& signed_number(std::int64_t value);
  JsonWriter& unsigned_number(std::uint64_t value);
  void before_value();
  void close(char bracket);
  void newline_indent(std::size_t depth);

  struct Frame {
    bool array;
    std::size_t count;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Frame> frames_;
  std::string out_;
};

// Appends `value` as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view value);

// A generic value in the compact and in the pretty layout.
std::string json_compact(const nlohmann::json& value);
std::string json_pretty(const nlohmann::json& value);

// The text of a double as the writer puts it ("14.0", "0.1", "1e+20").
std::string json_number_text(double value);

}  // namespace qor::base
