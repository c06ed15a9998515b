/*
 * Builds JSON text by appending to one string, either compact or indented by two spaces a level. A
 * stack of frames, one for each open object or array, counts the members so that commas and line
 * breaks fall in the right places. Value methods pass through before_value once, and key sets
 * after_key_ so that the value behind it gets no separator of its own. Callers must close what
 * they open and follow each key with one value.
 */
#include "qor/base/json_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "json_string_scan.h"
#include "qor/base/utf8.h"

namespace qor::base {
namespace {

template <class T>
void append_integer(std::string& out, T value) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars can't run
  // out of room.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The plain ASCII start, often the whole string, goes as it is. What follows it begins at a
  // character's first byte, so it is checked and repaired as the whole would be.
  const std::size_t ascii = detail::json_string_ascii_run(value);
  out.append(value.substr(0, ascii));
  value.remove_prefix(ascii);
  // Declared outside the if because value becomes a view into it and is read until the end.
  std::string repaired;
  if (!utf8_valid(value)) {
    repaired = utf8_decode_lossy(value);
    value = repaired;
  }
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t plain = detail::json_string_plain_run(value.substr(i));
    out.append(value.substr(i, plain));
    i += plain;
    if (i == value.size()) break;
    // The plain run stopped here, so c is a quotation mark, a backslash or a control character.
    unsigned char c = static_cast<unsigned char>(value[i++]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

std::string json_number_text(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // to_chars writes 3.0 as "3"; the added ".0" keeps it recognisable as a floating-point number.
  // "1e+30" has an e and stays as it is, and the n leaves "inf" and "nan" alone.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

void JsonWriter::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  // key() has already counted this member and written its comma and indent.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& top = frames_.back();
  // In [1,2] the count is 0 before the first value, so no comma, and 1 before the second, which
  // gets one.
  if (top.count++ > 0) out_ += ',';
  if (pretty_) newline_indent(frames_.size());
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back({false, 0});
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({true, 0});
  return *this;
}

void JsonWriter::close(char bracket) {
  std::size_t count = frames_.back().count;
  // Popping first puts the bracket at the indent of the line that opened it. With a count of 0
  // there is no line break, so empty containers stay {} or []. A frame must be open.
  frames_.pop_back();
  if (pretty_ && count > 0) newline_indent(frames_.size());
  out_ += bracket;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // Needs an open object, since back() on an empty stack is undefined.
  Frame& top = frames_.back();
  if (top.count++ > 0) out_ += ',';
  if (pretty_) newline_indent(frames_.size());
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& value) {
  return value ? string(*value) : null();
}

JsonWriter& JsonWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
  return *this;
}

JsonWriter& JsonWriter::signed_number(std::int64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

JsonWriter& JsonWriter::unsigned_number(std::uint64_t value) {
  before_value();
  append_integer(out_, value);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  // JSON has no NaN or infinity. The test comes before before_value because null() calls that
  // itself, and a second call would count the value twice.
  if (!std::isfinite(value)) return null();
  before_value();
  out_ += json_number_text(value);
  return *this;
}

// json_text must be one complete JSON value: it is copied unchecked and keeps its own layout.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // Discarded and binary values have no JSON form, so they are written as null.
    case Type::discarded:
    case Type::binary:
      return null();
    case Type::boolean:
      return boolean(value.get<bool>());
    case Type::number_integer:
      return signed_number(value.get<std::int64_t>());
    case Type::number_unsigned:
      return unsigned_number(value.get<std::uint64_t>());
    case Type::number_float:
      return number(value.get<double>());
    case Type::string:
      return string(value.get_ref<const std::string&>());
    case Type::array:
      begin_array();
      for (const auto& element : value) this->value(element);
      return end_array();
    case Type::object:
      // nlohmann keeps members in a std::map: iteration is ascending byte order of the names.
      begin_object();
      for (const auto& [name, member] : value.items()) key(name).value(member);
      return end_object();
  }
  return null();
}

std::string json_compact(const nlohmann::json& value) {
  JsonWriter writer(JsonWriter::Layout::compact);
  writer.value(value);
  return std::move(writer).take();
}

std::string json_pretty(const nlohmann::json& value) {
  JsonWriter writer(JsonWriter::Layout::pretty);
  writer.value(value);
  return std::move(writer).take();
}

}  // namespace qor::base
