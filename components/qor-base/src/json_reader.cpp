/*
 * Reads JSON as a stream of typed values, with error messages that name what was found and what
 * was expected. JsonIn's typed reads look at the next value with peek, then consume it with a take
 * or enter call; JsonTextReader supplies these over raw text and JsonValueReader over an already
 * parsed tree. Containers are walked by entering them and calling next_key or next_element until
 * it reports the end, and a value left unread is passed over by the next such call. Failures are
 * thrown as JsonError.
 */
#include "qor/base/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "json_string_scan.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"

namespace qor::base {
namespace {

// A double as plain decimal digits with at least one fractional digit ("14.0", "0.001",
// "100000000000000000000.0"): the way messages have always shown floating point values.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Gives the shortest digits that read back as the same double, such as "1.4e+01" for 14, which
  // the code below rearranges.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  int point = exponent + 1;  // digits before the decimal point
  int count = static_cast<int>(digits.size());
  // For 0.001 the text is "1e-03": digits "1" and point -2, so "0.", two zeros and "1".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // For 1e20 the digits are "1" and point is 21, so 20 zeros follow and then ".0". For 14, point
    // equals count and no zeros are added.
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    // For 12.5 the digits are "125" and point is 2, which splits them into "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

[[noreturn]] void throw_invalid_value(JsonIn& in, const JsonNumber& number, std::string_view what) {
  in.fail(fmt::format("invalid value: {}, expected {}", describe_json_number(number), what));
}

// Reads an integer that must fit [min, max] (the range given as signed/unsigned 64-bit bounds).
JsonNumber read_integer(JsonIn& in, std::string_view what) {
  JsonKind kind = in.peek();
  if (kind != JsonKind::integer && kind != JsonKind::floating) in.fail_invalid_type(what);
  JsonNumber number = in.read_number(what);
  // The number is already consumed here, so a text position in the message points past it.
  if (number.kind == JsonKind::floating) {
    in.fail(fmt::format("invalid type: {}, expected {}", describe_json_number(number), what));
  }
  return number;
}

// Range-checks against T before narrowing: 256 fails for an 8-bit field. Text "-0" passes, because
// take_number drops the sign of an integer zero.
template <class T>
T read_unsigned(JsonIn& in, std::string_view what) {
  JsonNumber number = read_integer(in, what);
  if (number.negative || number.magnitude > std::numeric_limits<T>::max()) {
    throw_invalid_value(in, number, what);
  }
  return static_cast<T>(number.magnitude);
}

template <class T>
T read_signed(JsonIn& in, std::string_view what) {
  JsonNumber number = read_integer(in, what);
  using Limits = std::numeric_limits<T>;
  if (number.negative) {
    // Two's complement reaches one further below zero than above: for 32 bits the limit is
    // 2147483648, against a maximum of 2147483647.
    std::uint64_t limit = static_cast<std::uint64_t>(Limits::max()) + 1;
    if (number.magnitude > limit) throw_invalid_value(in, number, what);
    // Negating one less and then subtracting 1 avoids overflow at the lowest value: magnitude 2^63
    // becomes -(2^63 - 1) - 1. Both readers set `negative` only for a nonzero magnitude, so the
    // first subtraction cannot wrap.
    return static_cast<T>(-static_cast<std::int64_t>(number.magnitude - 1) - 1);
  }
  if (number.magnitude > static_cast<std::uint64_t>(Limits::max())) {
    throw_invalid_value(in, number, what);
  }
  return static_cast<T>(number.magnitude);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string describe_json_number(const JsonNumber& number) {
  if (number.kind == JsonKind::floating) {
    return fmt::format("floating point `{}`", plain_decimal(number.floating));
  }
  return fmt::format("integer `{}{}`", number.negative ? "-" : "", number.magnitude);
}

// ---- JsonIn: typed reads shared by both cursors ----

void JsonIn::fail(std::string_view message) {
  // The cursor supplies the position; for a parsed tree it is empty and the message stands alone.
  throw JsonError(std::string(message) + position_text());
}

// Consumes the value if it is a scalar and returns its wording for an error. A malformed scalar
// throws its own syntax error from the take call, which then replaces the type error being built.
std::string JsonIn::describe_and_take_scalar(JsonKind kind) {
  switch (kind) {
    case JsonKind::null:
      take_null();
      return "null";
    case JsonKind::boolean:
      return take_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::integer:
    case JsonKind::floating:
      return describe_json_number(take_number());
    case JsonKind::string: {
      std::string text = take_string();
      // The string has been consumed, but its content is kept out of the message; an ellipsis
      // stands in for it.
      if (elide_strings_) return "string \"\xE2\x80\xA6\"";
      std::string found = "string ";
      append_json_string(found, text);
      return found;
    }
    case JsonKind::array:
      return "sequence";
    case JsonKind::object:
      return "map";
  }
  return "value";
}

void JsonIn::fail_invalid_type(std::string_view what) {
  JsonKind kind = peek();
  // Scalars are taken first so that a text position points past them; "[" and "{" stay unread.
  std::string found = describe_and_take_scalar(kind);
  fail(fmt::format("invalid type: {}, expected {}", found, what));
}

void JsonIn::read_null(std::string_view what) {
  if (peek() != JsonKind::null) fail_invalid_type(what);
  take_null();
}

bool JsonIn::read_bool(std::string_view what) {
  if (peek() != JsonKind::boolean) fail_invalid_type(what);
  return take_bool();
}

std::uint8_t JsonIn::read_u8(std::string_view what) {
  return read_unsigned<std::uint8_t>(*this, what);
}
std::uint16_t JsonIn::read_u16(std::string_view what) {
  return read_unsigned<std::uint16_t>(*this, what);
}
std::uint32_t JsonIn::read_u32(std::string_view what) {
  return read_unsigned<std::uint32_t>(*this, what);
}
std::uint64_t JsonIn::read_u64(std::string_view what) {
  return read_unsigned<std::uint64_t>(*this, what);
}
std::int32_t JsonIn::read_i32(std::string_view what) {
  return read_signed<std::int32_t>(*this, what);
}
std::int64_t JsonIn::read_i64(std::string_view what) {
  return read_signed<std::int64_t>(*this, what);
}

// Integers are accepted too; a magnitude above 2^53 may be rounded to the nearest double.
double JsonIn::read_f64(std::string_view what) {
  JsonNumber number = read_number(what);
  if (number.kind == JsonKind::floating) return number.floating;
  double magnitude = static_cast<double>(number.magnitude);
  return number.negative ? -magnitude : magnitude;
}

JsonNumber JsonIn::read_number(std::string_view what) {
  JsonKind kind = peek();
  if (kind != JsonKind::integer && kind != JsonKind::floating) fail_invalid_type(what);
  return take_number();
}

std::string JsonIn::read_number_text(std::string_view what) {
  JsonKind kind = peek();
  if (kind != JsonKind::integer && kind != JsonKind::floating) fail_invalid_type(what);
  return take_number_text();
}

std::string JsonIn::read_string(std::string_view what) {
  if (peek() != JsonKind::string) fail_invalid_type(what);
  return take_string();
}

// Only an explicit null gives nullopt; an empty string comes back as an empty string.
std::optional<std::string> JsonIn::read_optional_string(std::string_view what) {
  JsonKind kind = peek();
  if (kind == JsonKind::null) {
    take_null();
    return std::nullopt;
  }
  if (kind != JsonKind::string) fail_invalid_type(what);
  return take_string();
}

void JsonIn::begin_object(std::string_view what) {
  if (peek() != JsonKind::object) fail_invalid_type(what);
  enter_object();
}

void JsonIn::begin_array(std::string_view what) {
  if (peek() != JsonKind::array) fail_invalid_type(what);
  enter_array();
}

// ---- records ----

namespace detail {

// Fills one struct from an object, matching by key, or from an array, matching by the order of
// shape.keys. The callback gets a field's index while the cursor stands before that field's value.
// Fields are tracked as bits of a 64-bit mask, so a shape can have at most 64 keys.
void read_record(JsonIn& in, const JsonRecordShape& shape, FieldReader reader) {
  const std::size_t count = shape.keys.size();
  std::string struct_name = fmt::format("struct {}", shape.name);
  JsonKind kind = in.peek();
  if (kind == JsonKind::object) {
    in.begin_object(struct_name);
    std::uint64_t seen = 0;
    // The key is a view that reading the field's value may overwrite, so it is resolved to an
    // index before the callback runs.
    while (auto key = in.next_key()) {
      int field = -1;
      // A lookup must give an index into shape.keys, or a negative number for an unknown key;
      // without one the keys are searched in order.
      if (shape.lookup) {
        field = shape.lookup(*key);
      } else {
        for (std::size_t i = 0; i < count; ++i) {
          if (shape.keys[i] == *key) {
            field = static_cast<int>(i);
            break;
          }
        }
      }
      if (field < 0) continue;  // unknown: its value is skipped by the next next_key()
      std::uint64_t bit = std::uint64_t{1} << field;
      // Checked before the value is read, so the second value never overwrites the first.
      if (seen & bit) in.fail(fmt::format("duplicate field `{}`", shape.keys[field]));
      seen |= bit;
      reader.call(reader.context, static_cast<std::size_t>(field));
    }
    std::uint64_t missing = shape.required & ~seen;
    if (missing) {
      // The lowest missing bit names the field: required 0b101 with seen 0b001 leaves 0b100, so
      // keys[2] is reported.
      in.fail(fmt::format("missing field `{}`", shape.keys[__builtin_ctzll(missing)]));
    }
    return;
  }
  if (kind == JsonKind::array) {
    in.begin_array(struct_name);
    std::size_t given = 0;
    bool ended = false;
    for (; given < count; ++given) {
      if (!in.next_element()) {
        ended = true;
        break;
      }
      reader.call(reader.context, given);
    }
    if (!ended) {
      // With `count` elements read, the closing bracket must still be consumed, and this call does
      // that when it returns false. Nothing can be missing on this path.
      if (in.next_element()) in.fail_extra_elements();
      return;
    }
    // An array may stop early if the fields left out are not required. With 2 elements given the
    // mask is 0b11, so required fields 0 to 2 leave 0b100 and the message says length 2. Shifting
    // by 64 would be undefined, hence the separate case.
    std::uint64_t missing =
        (shape.required | shape.required_in_array) & ~((given >= 64 ? ~0ULL : (1ULL << given) - 1));
    if (missing) {
      in.fail(fmt::format("invalid length {}, expected {} with {} elements",
                          __builtin_ctzll(missing), struct_name, count));
    }
    return;
  }
  in.fail_invalid_type(struct_name);
}

}  // namespace detail

// ---- JsonTextReader ----

std::string JsonTextReader::position_text() const { return position_of(pos_); }

std::string JsonTextReader::position_of(std::size_t offset) const {
  // fail_syntax passes one past the current byte, which at the end of the text lies beyond it.
  offset = std::min(offset, text_.size());
  std::string_view before = text_.substr(0, offset);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) line += text_[i] == '\n';
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

void JsonTextReader::fail_at(std::size_t offset, std::string_view message) {
  throw JsonError(std::string(message) + position_of(offset));
}

// A fault in the text is reported at the byte being looked at, counted as read.
void JsonTextReader::fail_syntax(std::string_view message) { fail_at(pos_ + 1, message); }

void JsonTextReader::fail_extra_elements() { fail_syntax("trailing characters"); }

void JsonTextReader::skip_whitespace() {
  while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
}

// Moves to the first byte of the next value, taking the colon after a key if it is still due.
// Calling it again changes nothing, so peek may be repeated before a value is taken.
void JsonTextReader::before_value() {
  if (colon_pending_) {
    skip_whitespace();
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing an object");
    if (text_[pos_] != ':') fail_syntax("expected `:`");
    ++pos_;
    colon_pending_ = false;
  }
  skip_whitespace();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
}

// Judges the kind by the first byte, and for numbers by a short scan; the value's syntax is
// checked only when it is taken. Apart from the colon and whitespace nothing is consumed.
JsonKind JsonTextReader::peek() {
  before_value();
  char c = text_[pos_];
  switch (c) {
    case 'n':
      return JsonKind::null;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case '"':
      return JsonKind::string;
    case '[':
      return JsonKind::array;
    case '{':
      return JsonKind::object;
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    std::size_t i = pos_ + (c == '-');
    std::size_t digits_start = i;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
    if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) {
      return JsonKind::floating;
    }
    // Integers beyond 64 bits are read as floating point values.
    std::size_t digits = i - digits_start;
    // The largest unsigned 64-bit value has 20 digits.
    if (digits > 20) return JsonKind::floating;
    // Up to 18 digits fit in either sign, so only 19 and 20 need a real conversion. A negative
    // number may reach 2^63, the magnitude of the lowest signed value.
    if (digits >= 19) {
      std::uint64_t value = 0;
      auto r = std::from_chars(text_.data() + digits_start, text_.data() + i, value);
      if (r.ec == std::errc::result_out_of_range) return JsonKind::floating;
      if (c == '-' && value > (std::uint64_t{1} << 63)) return JsonKind::floating;
    }
    return JsonKind::integer;
  }
  fail_syntax("expected value");
}

// Starts on the literal's first letter, which peek or take_bool has already matched, compares the
// remaining letters and ends just past the last one.
void JsonTextReader::take_literal(std::string_view rest) {
  for (char expected : rest) {
    ++pos_;
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    if (text_[pos_] != expected) fail_syntax("expected ident");
  }
  ++pos_;
}

bool JsonTextReader::take_bool() {
  value_pending_ = false;
  bool value = text_[pos_] == 't';
  take_literal(value ? "rue" : "alse");
  return value;
}

void JsonTextReader::take_null() {
  value_pending_ = false;
  take_literal("ull");
}

// Walks the JSON number grammar by hand before converting, because from_chars alone would also
// take forms JSON forbids, such as "01" or "1.". Must start on the number's first byte, where peek
// leaves the cursor.
JsonNumber JsonTextReader::take_number() {
  value_pending_ = false;
  JsonNumber number;
  const std::size_t start = pos_;
  auto at_digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (!at_digit()) {
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    fail_syntax("invalid number");
  }
  const std::size_t int_start = pos_;
  // A leading zero must stand alone before a dot, an exponent or the end.
  if (text_[pos_] == '0') {
    ++pos_;
    if (at_digit()) fail_syntax("invalid number");
  } else {
    while (at_digit()) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (!at_digit()) {
      if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
      fail_syntax("invalid number");
    }
    while (at_digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!at_digit()) {
      if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
      fail_syntax("invalid number");
    }
    while (at_digit()) ++pos_;
  }
  if (!is_float) {
    std::uint64_t magnitude = 0;
    auto r = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
    // The same 64-bit bounds as in peek, so the kind announced there matches the number returned
    // here.
    bool fits = r.ec == std::errc() && (!negative || magnitude <= (std::uint64_t{1} << 63));
    if (fits) {
      number.kind = JsonKind::integer;
      // "-0" becomes a plain integer 0, so no reader sees a negative zero magnitude.
      number.negative = negative && magnitude != 0;
      number.magnitude = magnitude;
      return number;
    }
  }
  double value = 0;
  // Holds the sign as well, so `value` needs no separate negation. Integers beyond 64 bits come
  // through here too.
  std::string_view literal = text_.substr(start, pos_ - start);
  auto r = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small to tell from zero (1e-400) is a value; too large for a double is a failure.
    bool tiny = literal.find("e-") != std::string_view::npos ||
                literal.find("E-") != std::string_view::npos ||
                (int_end - int_start == 1 && text_[int_start] == '0');
    if (!tiny) fail("number out of range");
    // The sign survives underflow: "-1e-400" gives -0.0.
    value = negative ? -0.0 : 0.0;
  }
  number.kind = JsonKind::floating;
  number.floating = value;
  return number;
}

// Returns a view into text_ when the string has no escapes, otherwise into scratch_, which the
// next escaped string overwrites. Leaves pos_ past the closing quote. It does not touch
// value_pending_, since it reads keys as well as values.
std::string_view JsonTextReader::scan_string() {
  // pos_ is at the opening quote.
  ++pos_;
  std::size_t start = pos_;
  bool copied = false;
  // Reports the first byte that breaks UTF-8, counted as read like other faults.
  auto check_utf8 = [&](std::size_t from, std::size_t to) {
    std::string_view raw = text_.substr(from, to - from);
    std::size_t valid = utf8_valid_prefix(raw);
    if (valid != raw.size()) fail_at(from + valid + 1, "invalid unicode code point");
  };
  while (true) {
    // Marks the start of the stretch not yet copied to scratch_, so each later escape appends only
    // what lies since the previous one.
    std::size_t run = pos_;
    // Plain ASCII needs no UTF-8 check; the check starts where something else does.
    pos_ += detail::json_string_ascii_run(text_.substr(pos_));
    const std::size_t unchecked = pos_;
    pos_ += detail::json_string_plain_run(text_.substr(pos_));
    if (pos_ >= text_.size()) {
      // Comes before the UTF-8 check, so an unterminated string is reported as such even if its
      // last bytes are malformed.
      fail_at(text_.size(), "EOF while parsing a string");
    }
    check_utf8(unchecked, pos_);
    char c = text_[pos_];
    if (c == '"') {
      std::string_view result;
      if (!copied) {
        result = text_.substr(start, pos_ - start);
      } else {
        scratch_.append(text_.substr(run, pos_ - run));
        result = scratch_;
      }
      ++pos_;
      return result;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A backslash: from here on the string is decoded into scratch_.
    if (!copied) {
      // The first escape copies the text since the opening quote. For "ab\n" that is "ab", and the
      // newline is appended to it below.
      scratch_.assign(text_.substr(start, pos_ - start));
      copied = true;
    } else {
      scratch_.append(text_.substr(run, pos_ - run));
    }
    ++pos_;
    if (pos_ >= text_.size()) fail_at(text_.size(), "EOF while parsing a string");
    char escape = text_[pos_];
    // Enters with pos_ on the "u" and leaves it on the last hex digit, so the shared step after
    // the switch moves past long and short escapes alike.
    auto read_hex4 = [&]() -> char32_t {
      char32_t value = 0;
      for (int k = 0; k < 4; ++k) {
        ++pos_;
        if (pos_ >= text_.size()) fail_at(text_.size(), "EOF while parsing a string");
        char h = text_[pos_];
        value <<= 4;
        if (h >= '0' && h <= '9') {
          value |= static_cast<char32_t>(h - '0');
        } else if (h >= 'a' && h <= 'f') {
          value |= static_cast<char32_t>(h - 'a' + 10);
        } else if (h >= 'A' && h <= 'F') {
          value |= static_cast<char32_t>(h - 'A' + 10);
        } else {
          fail_syntax("invalid escape");
        }
      }
      return value;
    };
    switch (escape) {
      case '"':
        scratch_ += '"';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case '/':
        scratch_ += '/';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        char32_t unit = read_hex4();
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail_syntax("lone trailing surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A leading surrogate means nothing alone; the next two bytes must open its partner's
          // escape.
          if (pos_ + 2 >= text_.size() || text_[pos_ + 1] != '\\' || text_[pos_ + 2] != 'u') {
            fail_syntax("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          char32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_syntax("invalid unicode code point");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8_append(scratch_, unit);
        break;
      }
      default:
        fail_syntax("invalid escape");
    }
    ++pos_;
  }
}

// Avoids a copy where possible. With `in_text` true the view lasts as long as the text itself;
// with false it points into scratch_ and holds only until another string with escapes is read,
// keys included.
std::string_view JsonTextReader::read_string_view(bool& in_text, std::string_view what) {
  if (peek() != JsonKind::string) fail_invalid_type(what);
  value_pending_ = false;
  std::string_view view = scan_string();
  in_text = view.data() >= text_.data() && view.data() < text_.data() + text_.size();
  return view;
}

std::string JsonTextReader::take_string() {
  value_pending_ = false;
  return std::string(scan_string());
}

// frames_ keeps one letter per open container: lower case until its first item has been announced,
// upper case afterwards. Clearing value_pending_ marks the container as taken; otherwise the first
// next_key or next_element would try to skip it.
void JsonTextReader::push_frame(bool object) {
  // This limit also bounds the recursion of skip and read_any, which enter containers through
  // here.
  if (frames_.size() >= max_depth_) fail_syntax("recursion limit exceeded");
  frames_ += object ? 'o' : 'a';
  ++pos_;
  value_pending_ = false;
}

void JsonTextReader::enter_object() { push_frame(true); }
void JsonTextReader::enter_array() { push_frame(false); }

// value_pending_ is set when a key or element is announced and cleared by whatever takes it, so
// still being set means the caller ignored the value.
void JsonTextReader::skip_pending() {
  if (value_pending_) skip();
}

// Gives the next key, or nullopt once the closing brace is consumed and the frame dropped; after
// that the cursor is back in the enclosing container. The view follows scan_string's lifetime
// rule.
std::optional<std::string_view> JsonTextReader::next_key() {
  skip_pending();
  // Taken only after skip_pending, because skipping a nested value pushes onto frames_ and could
  // move its storage.
  char& frame = frames_.back();
  bool first = frame == 'o';
  skip_whitespace();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    frames_.pop_back();
    return std::nullopt;
  }
  if (!first) {
    if (c != ',') fail_syntax("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (pos_ >= text_.size()) fail_syntax("EOF while parsing a value");
    c = text_[pos_];
    if (c == '}') fail_syntax("trailing comma");
  }
  if (c != '"') fail_syntax("key must be a string");
  frame = 'O';
  std::string_view key = scan_string();
  // The colon is left for before_value, so a complaint about the key itself carries the position
  // just after the key.
  colon_pending_ = true;
  value_pending_ = true;
  return key;
}

// Returns the number as written, so "1.50" keeps its last zero. take_number still checks it, and a
// value too large for a double fails. The cursor must already be on the first byte, as peek leaves
// it.
std::string JsonTextReader::take_number_text() {
  const std::size_t start = pos_;
  take_number();
  return std::string(text_.substr(start, pos_ - start));
}

// Returns true with the cursor before an element, or false once the closing bracket is consumed
// and the frame dropped.
bool JsonTextReader::next_element() {
  skip_pending();
  char& frame = frames_.back();
  bool first = frame == 'a';
  skip_whitespace();
  if (pos_ >= text_.size()) fail_syntax("EOF while parsing a list");
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    frames_.pop_back();
    return false;
  }
  if (!first) {
    if (c != ',') fail_syntax("expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    // Text that ends right after the comma is not refused here; the following peek reports it.
    if (pos_ < text_.size() && text_[pos_] == ']') fail_syntax("trailing comma");
  }
  frame = 'A';
  value_pending_ = true;
  return true;
}

// Passes over one value but checks its syntax as fully as a read does, so malformed text inside an
// ignored field still fails.
void JsonTextReader::skip() {
  switch (peek()) {
    case JsonKind::null:
      take_null();
      return;
    case JsonKind::boolean:
      take_bool();
      return;
    case JsonKind::integer:
    case JsonKind::floating:
      take_number();
      return;
    case JsonKind::string:
      // Cleared by hand because scan_string is used directly, which spares the copy take_string
      // would make.
      value_pending_ = false;
      scan_string();
      return;
    case JsonKind::array:
      enter_array();
      while (next_element()) skip();
      return;
    case JsonKind::object:
      enter_object();
      while (next_key()) skip();
      return;
  }
}

nlohmann::json JsonTextReader::read_any() {
  switch (peek()) {
    case JsonKind::null:
      take_null();
      return nullptr;
    case JsonKind::boolean:
      return take_bool();
    case JsonKind::integer: {
      JsonNumber n = take_number();
      // Non-negative integers are stored as unsigned, which keeps values above the signed maximum
      // exact.
      if (!n.negative) return n.magnitude;
      // The same overflow-free negation as in read_signed; 2^63 is the largest magnitude
      // take_number lets through with a sign.
      return static_cast<std::int64_t>(-static_cast<std::int64_t>(n.magnitude - 1) - 1);
    }
    case JsonKind::floating:
      return take_number().floating;
    case JsonKind::string:
      return take_string();
    case JsonKind::array: {
      nlohmann::json array = nlohmann::json::array();
      enter_array();
      while (next_element()) array.push_back(read_any());
      return array;
    }
    case JsonKind::object: {
      nlohmann::json object = nlohmann::json::object();
      enter_object();
      while (auto key = next_key()) {
        // Copied before the value is read, since that may overwrite scratch_, where the key can
        // live.
        std::string name(*key);
        // A repeated key replaces the earlier value, unlike in read_record, which refuses it.
        object[name] = read_any();
      }
      return object;
    }
  }
  return nullptr;
}

// Call once the top-level value is read: only whitespace may remain. A value announced but not
// taken is skipped first, and so still checked.
void JsonTextReader::finish() {
  skip_pending();
  skip_whitespace();
  if (pos_ < text_.size()) fail_syntax("trailing characters");
}

// ---- JsonValueReader ----

struct JsonValueReader::State {
  // One open container, with the iterator at the first item not yet announced.
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  const nlohmann::json* pending;  // the value announced and not yet read, or null
  std::vector<Frame> frames;
  // Backs the view next_key returns, so the next call, including one for a nested object,
  // overwrites it.
  std::string key;
};

// Only the address is kept, so `value` must outlive the reader and stay unchanged. The root starts
// as the pending value and can be read at once.
JsonValueReader::JsonValueReader(const nlohmann::json& value)
    : state_(std::make_unique<State>(State{&value, {}, {}})) {}

JsonValueReader::~JsonValueReader() = default;

std::string JsonValueReader::position_text() const { return {}; }

void JsonValueReader::fail_extra_elements() {
  // Must run while the array's frame is still open, as it is right after next_element has returned
  // true.
  const nlohmann::json* array = state_->frames.back().container;
  fail(fmt::format("invalid length {}, expected fewer elements in array", array->size()));
}

// The take and enter calls go through here; clearing `pending` makes a second read of the same
// value fail instead of repeating it. The reference points into the source tree.
const nlohmann::json& JsonValueReader::next_value() {
  if (!state_->pending) fail("no value left to read");
  const nlohmann::json* value = state_->pending;
  state_->pending = nullptr;
  return *value;
}

JsonKind JsonValueReader::peek() {
  using Type = nlohmann::json::value_t;
  if (!state_->pending) fail("no value left to read");
  switch (state_->pending->type()) {
    case Type::boolean:
      return JsonKind::boolean;
    case Type::number_integer:
    case Type::number_unsigned:
      return JsonKind::integer;
    case Type::number_float:
      return JsonKind::floating;
    case Type::string:
      return JsonKind::string;
    case Type::array:
      return JsonKind::array;
    case Type::object:
      return JsonKind::object;
    // Types without a kind of their own, such as binary, are reported as null too.
    default:
      return JsonKind::null;
  }
}

bool JsonValueReader::take_bool() { return next_value().get<bool>(); }
void JsonValueReader::take_null() { next_value(); }

JsonNumber JsonValueReader::take_number() {
  const nlohmann::json& value = next_value();
  JsonNumber number;
  // Tested first, because nlohmann's is_number_integer is also true for unsigned numbers.
  if (value.is_number_unsigned()) {
    number.magnitude = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    std::int64_t v = value.get<std::int64_t>();
    number.negative = v < 0;
    // Adding 1 before negating keeps the lowest 64-bit value from overflowing: -5 gives -(-4) = 4,
    // plus 1 is 5.
    number.magnitude =
        v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  } else {
    number.kind = JsonKind::floating;
    number.floating = value.get<double>();
  }
  return number;
}

// A parsed tree no longer has the source spelling, so the number is written out anew.
std::string JsonValueReader::take_number_text() { return json_compact(next_value()); }

std::string JsonValueReader::take_string() { return next_value().get<std::string>(); }

void JsonValueReader::enter_object() {
  const nlohmann::json& value = next_value();
  state_->frames.push_back({&value, value.cbegin()});
}

void JsonValueReader::enter_array() {
  const nlohmann::json& value = next_value();
  state_->frames.push_back({&value, value.cbegin()});
}

// Keys come in the container's iteration order, which for nlohmann::json is sorted and not that of
// the source text.
std::optional<std::string_view> JsonValueReader::next_key() {
  // Dropping the pointer is enough to skip an unread value, since the tree is already parsed and
  // there is no text to pass over.
  state_->pending = nullptr;
  State::Frame& frame = state_->frames.back();
  if (frame.next == frame.container->cend()) {
    state_->frames.pop_back();
    return std::nullopt;
  }
  state_->key = frame.next.key();
  // Announces the value that belongs to this key; the iterator then moves on, so reading the value
  // does not affect the walk.
  state_->pending = &*frame.next;
  ++frame.next;
  return std::string_view(state_->key);
}

bool JsonValueReader::next_element() {
  state_->pending = nullptr;
  State::Frame& frame = state_->frames.back();
  if (frame.next == frame.container->cend()) {
    state_->frames.pop_back();
    return false;
  }
  state_->pending = &*frame.next;
  ++frame.next;
  return true;
}

void JsonValueReader::skip() { next_value(); }

// Returns a copy of the subtree, so the result does not depend on the reader or its source.
nlohmann::json JsonValueReader::read_any() { return next_value(); }

JsonResult<nlohmann::json> json_parse(std::string_view text) {
  return json_from_text(text, [](JsonIn& in) { return in.read_any(); });
}

}  // namespace qor::base
