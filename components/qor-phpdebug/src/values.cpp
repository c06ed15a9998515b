/*
 * Turns a parsed property element into the texts shown for a variable. The type attribute decides
 * the form: strings gain quotes, arrays show their count, objects their class, and types without a
 * case of their own show the element's text, decoded first if it is base64.
 */
#include "values.h"

#include "qor/base/base64.h"

namespace qor::phpdebug {
std::string dbgp_element_text(const XmlElement& property) {
  if (property.attribute("encoding") == "base64") {
    // Xdebug wraps long base64 over lines.
    std::string compact;
    for (char c : property.text) {
      if (c != '\n' && c != '\r' && c != ' ') compact += c;
    }
    // Text that does not decode is returned as it came, line breaks included.
    if (auto bytes = base::base64_decode(compact)) return *bytes;
    return property.text;
  }
  return property.text;
}

std::string property_type(const XmlElement& property) {
  const std::string& type = property.attribute("type");
  if (type == "object" && property.has("classname")) return property.attribute("classname");
  return type;
}

bool property_has_children(const XmlElement& property) {
  // A missing numchildren still counts as having members; only "0" rules them out.
  return property.attribute("children") == "1" && property.attribute("numchildren") != "0";
}

std::string property_display_value(const XmlElement& property) {
  const std::string& type = property.attribute("type");
  if (type == "string") return "\"" + dbgp_element_text(property) + "\"";
  if (type == "bool") return dbgp_element_text(property) == "1" ? "true" : "false";
  if (type == "null") return "null";
  if (type == "uninitialized" || type == "uninit") return "uninitialized";
  if (type == "array") {
    const std::string& count = property.attribute("numchildren");
    return "array(" + (count.empty() ? std::string("0") : count) + ")";
  }
  if (type == "object") {
    return property.has("classname") ? property.attribute("classname") : std::string("object");
  }
  return dbgp_element_text(property);
}

}  // namespace qor::phpdebug
