#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "qor/phpdebug/dbgp.h"

namespace qor::phpdebug {
namespace {

// DBGp trees are a few levels deep (a property holds its children to the depth asked for); a
// deeper one is refused rather than walked on the stack.
constexpr int kMaxDepth = 64;

// xmlFree is a variable holding libxml2's deallocator, so it cannot be a deleter type itself.
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

std::string text_of(const xmlChar* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

bool convert(xmlNodePtr node, XmlElement& out, int depth) {
  if (depth > kMaxDepth) return false;
  out.name = text_of(node->name);
  for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    std::unique_ptr<xmlChar, XmlFree> value(
        xmlNodeListGetString(node->doc, attribute->children, 1));
    out.attributes[text_of(attribute->name)] = text_of(value.get());
  }
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      out.children.emplace_back();
      if (!convert(child, out.children.back(), depth + 1)) return false;
    } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      out.text += text_of(child->content);
    }
  }
  return true;
}

}  // namespace

base::Outcome<XmlElement> dbgp_parse_xml(std::string_view text) {
  using Result = base::Outcome<XmlElement>;
  // No network, no DTD, no entity substitution, no error printing of libxml2's own.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options),
      xmlFreeDoc);
  if (!doc) return Result::failure("Xdebug sent a message that is not well-formed XML");
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return Result::failure("Xdebug sent an XML message without an element");
  XmlElement element;
  if (!convert(root, element, 0)) {
    return Result::failure("Xdebug sent an XML message nested too deeply");
  }
  return Result::success(std::move(element));
}

}  // namespace qor::phpdebug
