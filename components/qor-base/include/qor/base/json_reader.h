#pragma once

// Reading JSON into typed records, from JSON text or from an already parsed nlohmann::json value,
// with one set of failure messages for both.
//
// A reading pulls values from a JsonIn cursor. JsonTextReader pulls straight from the text (no
// tree is built; strings without escapes are not copied until asked for); JsonValueReader walks
// a parsed value. A record reader is written once against JsonIn and serves both:
//
//   Guardrails read_guardrails(JsonIn& in) {
//     Guardrails g;
//     read_record(in, kGuardrailsShape, [&](std::size_t field) {
//       flag_of(g, field) = in.read_bool();
//     });
//     return g;
//   }
//   JsonResult<Guardrails> r = json_from_text(text, read_guardrails);
//   if (!r) log(r.error());   // "invalid type: integer `1`, expected a boolean at line 1 column
//   19"
//
// Failures are thrown as JsonError inside a reading and caught by json_from_text/json_from_value,
// which give a JsonResult. The text reader appends " at line L column C" to every message: L counts
// from 1, C is the number of bytes of that line that were read when the reading stopped (0 before
// the first byte of a line). Messages are those of the shared record forms:
//   "missing field `k`", "duplicate field `k`", "invalid type: <found>, expected <what>",
//   "invalid value: <found>, expected <what>", "invalid length <n>, expected <what>",
//   "trailing characters", and for malformed text the reader's own description ("EOF while
//   parsing a value", "expected `,` or `}`", "recursion limit exceeded", ...).
// <found> is "null", "boolean `true`", "integer `-3`", "floating point `1.5`", "string \"x\"",
// "sequence" or "map".
//
// Objects are read member by member in the order the input gives them (a parsed value gives them
// in ascending order of name). A value that the reading does not take before asking for the next
// key or element is skipped, so unknown members need no code.
//
// A cursor is used by one thread at a time. Text nesting deeper than 128 arrays and objects (or
// the depth a text reader is given) fails with "recursion limit exceeded".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qor::base {

// A failed reading. what() is the whole message, position included for text.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class JsonKind : std::uint8_t { null, boolean, integer, floating, string, array, object };

// A number as the input gave it: an integer (negative or not) or a floating point value (any
// number with a fraction or an exponent, and integers too large for 64 bits).
struct JsonNumber {
  JsonKind kind = JsonKind::integer;  // integer or floating
  bool negative = false;              // integers only
  std::uint64_t magnitude = 0;        // integers only
  double floating = 0;                // floating only
};

class JsonIn {
 public:
  virtual ~JsonIn() = default;
  JsonIn() = default;
  JsonIn(const JsonIn&) = delete;
  JsonIn& operator=(const JsonIn&) = delete;

  // The kind of the next value, which stays unread.
  virtual JsonKind peek() = 0;

  // Typed reads of the next value. A value of another kind fails with
  // "invalid type: <found>, expected <what>"; an integer outside the range with
  // "invalid value: integer `<n>`, expected <what>". <what> may be given to name the field's form.
  void read_null(std::string_view what = "unit");
  bool read_bool(std::string_view what = "a boolean");
  std::uint8_t read_u8(std::string_view what = "u8");
  std::uint16_t read_u16(std::string_view what = "u16");
  std::uint32_t read_u32(std::string_view what = "u32");
  std::uint64_t read_u64(std::string_view what = "u64");
  std::int32_t read_i32(std::string_view what = "i32");
  std::int64_t read_i64(std::string_view what = "i64");
  double read_f64(std::string_view what = "f64");  // integers are taken too
  std::string read_string(std::string_view what = "a string");
  // null gives nullopt; a string its text.
  std::optional<std::string> read_optional_string(std::string_view what = "a string");
  // Any number, as given.
  JsonNumber read_number(std::string_view what = "a number");
  // Any number as JSON text: for text exactly as the input wrote it ("12345678901234567890123",
  // "7.0", "-0"), for a parsed value as the writer puts it. For numbers passed on unchanged,
  // whatever their size.
  std::string read_number_text(std::string_view what = "a number");
  // Any value, as a generic value (objects keep the last of repeated names).
  virtual nlohmann::json read_any() = 0;
  // Skips the next value, whatever it is (text is still checked for well-formedness).
  virtual void skip() = 0;

  // Objects: begin_object() takes the "{" (failing with "expected <what>" for another kind);
  // next_key() gives each member's name in turn (the view lasts until the next call) and then
  // nullopt once the closing "}" is read. The member's value is the next value.
  void begin_object(std::string_view what = "a map");
  virtual std::optional<std::string_view> next_key() = 0;
  // Arrays: begin_array() takes the "["; next_element() is true while another element follows
  // (it is the next value) and false once the closing "]" is read.
  void begin_array(std::string_view what = "a sequence");
  virtual bool next_element() = 0;

  // Fails the reading with `message` (the text reader adds the position).
  [[noreturn]] void fail(std::string_view message);
  // Fails with "invalid type: <found>, expected <what>", <found> describing the next value.
  [[noreturn]] void fail_invalid_type(std::string_view what);
  // Fails the reading of an array that has more elements than its record takes; call it when
  // next_element() gave true past the last position. The text reader says "trailing characters",
  // the value reader "invalid length <n>, expected fewer elements in array".
  [[noreturn]] virtual void fail_extra_elements() = 0;

  // The description of strings met in failure messages becomes `string "…"`: for readings whose
  // failures are logged and whose strings may hold a secret typed into the wrong place.
  void set_elide_strings(bool elide) { elide_strings_ = elide; }

 protected:
  // " at line L column C" for text; empty for a parsed value.
  virtual std::string position_text() const = 0;
  // Primitive takes; each is called only when peek() gave its kind.
  virtual bool take_bool() = 0;
  virtual void take_null() = 0;
  virtual JsonNumber take_number() = 0;
  virtual std::string take_number_text() = 0;
  virtual std::string take_string() = 0;
  virtual void enter_object() = 0;
  virtual void enter_array() = 0;

 private:
  std::string describe_and_take_scalar(JsonKind kind);
  bool elide_strings_ = false;
};

// Cursor over JSON text (UTF-8). The text must outlive the reader.
class JsonTextReader final : public JsonIn {
 public:
  // Nesting deeper than this many arrays and objects fails with "recursion limit exceeded".
  static constexpr std::size_t kDefaultMaxDepth = 128;

  explicit JsonTextReader(std::string_view text, std::size_t max_depth = kDefaultMaxDepth)
      : text_(text), max_depth_(max_depth) {}

  // After the one value: only spaces, tabs, line feeds and carriage returns may follow, else
  // "trailing characters".
  void finish();

  // The next value, a string, without a copy: a view of the text when the string has no escapes
  // (it lasts as long as the text), else of its decoded form (it lasts until the next read);
  // `in_text` tells which. For strings of hundreds of KiB. Fails as read_string does.
  std::string_view read_string_view(bool& in_text, std::string_view what = "a string");

  JsonKind peek() override;
  nlohmann::json read_any() override;
  void skip() override;
  std::optional<std::string_view> next_key() override;
  bool next_element() override;
  [[noreturn]] void fail_extra_elements() override;

 protected:
  std::string position_text() const override;
  bool take_bool() override;
  void take_null() override;
  JsonNumber take_number() override;
  std::string take_number_text() override;
  std::string take_string() override;
  void enter_object() override;
  void enter_array() override;

 private:
  void before_value();
  void skip_whitespace();
  void skip_pending();
  // Fails at the byte being looked at (malformed text) / at the end of the text.
  [[noreturn]] void fail_syntax(std::string_view message);
  [[noreturn]] void fail_at(std::size_t offset, std::string_view message);
  std::string position_of(std::size_t offset) const;
  std::string_view scan_string();  // after the opening quote; decoded into scratch_ if needed
  void take_literal(std::string_view rest);
  void push_frame(bool object);

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  bool colon_pending_ = false;  // a key was read; its ":" is still ahead
  bool value_pending_ = true;   // the value announced (root, member, element) is not read yet
  std::string frames_;          // 'o' or 'a' per open container, with a bit for "has members"
  std::string scratch_;
};

// Cursor over a parsed value. The value must outlive the reader.
class JsonValueReader final : public JsonIn {
 public:
  explicit JsonValueReader(const nlohmann::json& value);
  ~JsonValueReader() override;

  JsonKind peek() override;
  nlohmann::json read_any() override;
  void skip() override;
  std::optional<std::string_view> next_key() override;
  bool next_element() override;
  [[noreturn]] void fail_extra_elements() override;

 protected:
  std::string position_text() const override;
  bool take_bool() override;
  void take_null() override;
  JsonNumber take_number() override;
  std::string take_number_text() override;
  std::string take_string() override;
  void enter_object() override;
  void enter_array() override;

 private:
  const nlohmann::json& next_value();
  struct State;
  std::unique_ptr<State> state_;
};

// The layout of a record for read_record: its name in messages ("struct <name>"), its keys in
// record order, and which of them are required (bit i for keys[i]; at most 64 keys).
struct JsonRecordShape {
  std::string_view name;
  std::span<const std::string_view> keys;
  std::uint64_t required = 0;
  // Positions that the array form must give besides the required keys (a field that is optional
  // by name but has no default by position).
  std::uint64_t required_in_array = 0;
  // Maps a member name to a field index, for records with alternate spellings; -1 for unknown.
  // When null, names are matched exactly against `keys`.
  int (*lookup)(std::string_view key) = nullptr;
};

namespace detail {
struct FieldReader {
  void* context;
  void (*call)(void* context, std::size_t field);
};
void read_record(JsonIn& in, const JsonRecordShape& shape, FieldReader reader);
}  // namespace detail

// Reads one record in its object form or its array form, calling read_field(i) to read the value
// of field i from `in`; fields never given keep whatever the caller put in them (their defaults).
//   object: members by name; unknown names are skipped; a field given twice fails with
//           "duplicate field `<key>`"; after the object the first absent required key in record
//           order fails with "missing field `<key>`".
//   array:  values by position in record order, trailing ones may be left off; a required position
//           left off fails with "invalid length <p>, expected struct <name> with <k> elements";
//           more than <k> values fail through fail_extra_elements().
//   other:  "invalid type: <found>, expected struct <name>".
template <class ReadField>
void read_record(JsonIn& in, const JsonRecordShape& shape, ReadField&& read_field) {
  using Fn = std::remove_reference_t<ReadField>;
  detail::read_record(
      in, shape,
      {const_cast<void*>(static_cast<const void*>(&read_field)),
       [](void* context, std::size_t field) { (*static_cast<Fn*>(context))(field); }});
}

// The outcome of a reading: a value, or the failure message.
template <class T>
class JsonResult {
 public:
  using value_type = T;
  JsonResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static JsonResult failure(std::string message) {
    JsonResult result;
    result.error_ = std::move(message);
    return result;
  }

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const noexcept { return error_; }

 private:
  JsonResult() = default;
  std::optional<T> value_;
  std::string error_;
};

// Reads the whole of `text` with `read(JsonIn&)`: one value, then only whitespace.
template <class Read>
auto json_from_text(std::string_view text, Read&& read)
    -> JsonResult<std::invoke_result_t<Read&, JsonIn&>> {
  using T = std::invoke_result_t<Read&, JsonIn&>;
  try {
    JsonTextReader in(text);
    T value = read(static_cast<JsonIn&>(in));
    in.finish();
    return value;
  } catch (const JsonError& error) {
    return JsonResult<T>::failure(error.what());
  }
}

// The same over a parsed value, elided strings in messages when asked.
template <class Read>
auto json_from_value(const nlohmann::json& value, Read&& read)
    -> JsonResult<std::invoke_result_t<Read&, JsonIn&>> {
  using T = std::invoke_result_t<Read&, JsonIn&>;
  try {
    JsonValueReader in(value);
    return read(static_cast<JsonIn&>(in));
  } catch (const JsonError& error) {
    return JsonResult<T>::failure(error.what());
  }
}

// Parses JSON text into a generic value with the text reader's rules and messages.
JsonResult<nlohmann::json> json_parse(std::string_view text);

// Describes a number as failure messages do: "integer `-3`", "floating point `14.0`".
std::string describe_json_number(const JsonNumber& number);

}  // namespace qor::base
