#pragma once

// DBGp, the protocol Xdebug speaks to its client over TCP.
//
// Xdebug to client: the decimal length of the XML text, a NUL, the XML text, a NUL. Client to
// Xdebug: one command line ("name -i TX args... [-- base64 data]") ended by a NUL.
//
// The XML is read with libxml2 into a small tree of plain values, so the adapter never holds a
// libxml2 object; no DTD is loaded, no entity is expanded and nothing is fetched from the network.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"

namespace qor::phpdebug {

// One XML element: its local name (namespace prefix dropped), its attributes by local name, its
// text (character data and CDATA joined) and its child elements in document order.
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<XmlElement> children;

  // The attribute, or an empty text when it is missing.
  const std::string& attribute(const std::string& key) const;
  bool has(const std::string& key) const { return attributes.count(key) != 0; }
  // The first child element of that name, or nothing.
  const XmlElement* child(std::string_view child_name) const;
};

// The root element of one DBGp message, or one sentence saying why it is not well-formed XML.
// The text is read as UTF-8 whatever its declaration says: Xdebug declares iso-8859-1 but writes
// the script's own bytes.
base::Outcome<XmlElement> dbgp_parse_xml(std::string_view text);

// The largest message taken from Xdebug: a bigger announced length breaks the connection.
inline constexpr std::size_t kDbgpMaxMessage = 64 * 1024 * 1024;

// Cuts Xdebug's byte stream into messages. It fails for good at the first broken frame.
class DbgpDecoder {
 public:
  // Takes the next bytes and gives every whole message in order. False once the stream is broken
  // (error() then says why and later bytes are ignored).
  bool feed(std::string_view bytes, std::vector<std::string>& messages);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string buffer_;
  std::string error_;
};

// One command line for Xdebug, NUL included: `args` are written as they stand (quote values
// with dbgp_quote), `data` goes base64-encoded after "--".
std::string dbgp_command(std::string_view name, int transaction_id, std::string_view args = {},
                         std::optional<std::string_view> data = std::nullopt);

// A value in double quotes with backslash and double quote escaped, as DBGp's argument reader
// takes it (property names such as $a["x y"]).
std::string dbgp_quote(std::string_view value);

// The file URI Xdebug uses for a local path, and the path of such a URI (other URIs as they
// stand).
std::string dbgp_file_uri(std::string_view path);
std::string dbgp_path_of_uri(std::string_view uri);

}  // namespace qor::phpdebug
