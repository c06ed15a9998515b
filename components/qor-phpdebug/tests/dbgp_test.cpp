/*
 * Feeds hand-written bytes and XML to the functions that speak Xdebug's protocol and compares the
 * results with fixed texts. The first tests cut a byte stream into messages and parse XML like
 * that found in them; the later ones check outgoing commands, file URIs and the text shown for PHP
 * values. No test needs a running debugger or shares state with another.
 */
#include "qor/phpdebug/dbgp.h"

#include <gtest/gtest.h>

#include "values.h"

namespace qor::phpdebug {
namespace {

// A frame is the decimal length, a NUL, the XML and another NUL, so `<a/>` becomes `4`, NUL,
// `<a/>`, NUL. The NULs are one-character strings because appending a "\0" literal would add
// nothing.
std::string framed(const std::string& xml) {
  return std::to_string(xml.size()) + std::string(1, '\0') + xml + std::string(1, '\0');
}

TEST(DbgpDecoder, CutsMessagesArrivingInAnyPieces) {
  std::string stream = framed("<a/>") + framed("<response transaction_id=\"2\"/>");
  // The frames take 7 and 34 bytes. Pieces of 1 split the length digits `30`, and the last size
  // delivers both messages in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    DbgpDecoder decoder;
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(at, piece), messages));
    }
    ASSERT_EQ(messages.size(), 2u) << "pieces of " << piece;
    EXPECT_EQ(messages[0], "<a/>");
    EXPECT_EQ(messages[1], "<response transaction_id=\"2\"/>");
  }
}

TEST(DbgpDecoder, BrokenFramesFailForGood) {
  // In the second case the body has 5 bytes, so the byte after the announced 4 is `>` and not NUL.
  // The last case has no NUL at all: 30 digits are refused at once, not kept as an unfinished
  // length.
  struct Case {
    std::string stream;
    std::string error;
  } cases[] = {
      {std::string("abc") + '\0' + "<a/>" + '\0', "Xdebug sent a message without a length"},
      {std::string("4") + '\0' + "<ab/>" + '\0', "Xdebug sent a message that does not end where"},
      {std::string("999999999999") + '\0', "Xdebug sent a message larger than 64 MiB"},
      {std::string(30, '7'), "Xdebug sent a message without a length"},
  };
  for (const Case& c : cases) {
    DbgpDecoder decoder;
    std::vector<std::string> messages;
    EXPECT_FALSE(decoder.feed(c.stream, messages)) << c.error;
    EXPECT_EQ(decoder.error().rfind(c.error, 0), 0u) << decoder.error();
    // A good frame after the failure is refused too.
    EXPECT_FALSE(decoder.feed(framed("<a/>"), messages));
    EXPECT_TRUE(messages.empty());
  }
}

TEST(DbgpXml, ReadsElementsAttributesAndCdataAsUtf8) {
  // Xdebug declares Latin-1 and sends the script's UTF-8 bytes.
  auto parsed = dbgp_parse_xml(
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<response "
      "xmlns=\"urn:debugger_protocol_v1\" "
      "xmlns:xdebug=\"https://xdebug.org/dbgp/xdebug\" command=\"run\"><xdebug:message "
      "lineno=\"9\" exception=\"Error\"><![CDATA[caf\xC3\xA9 <b>]]></xdebug:message>"
      "<property fullname=\"$o-&gt;list[&quot;a&quot;]\"/></response>");
  ASSERT_TRUE(parsed) << parsed.error();
  const XmlElement& root = parsed.value();
  EXPECT_EQ(root.name, "response");
  EXPECT_EQ(root.attribute("command"), "run");
  // The element is written `xdebug:message` but found without its prefix.
  const XmlElement* message = root.child("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text, "caf\xC3\xA9 <b>");
  EXPECT_EQ(message->attribute("exception"), "Error");
  EXPECT_EQ(root.child("property")->attribute("fullname"), "$o->list[\"a\"]");
}

TEST(DbgpXml, RefusesWhatIsNotXmlAndExpandsNoEntity) {
  for (const char* bad : {"<response <not xml", "", "<a><b></a>", "plain text"}) {
    auto parsed = dbgp_parse_xml(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), "Xdebug sent a message that is not well-formed XML");
  }
  auto parsed =
      dbgp_parse_xml("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>");
  // Both outcomes pass: refusing the document, or reading it with the entity left empty.
  if (parsed) {
    EXPECT_EQ(parsed.value().text, "");
  }
}

TEST(DbgpCommand, WritesTheTransactionArgumentsAndBase64Data) {
  EXPECT_EQ(dbgp_command("run", 7), std::string("run -i 7") + '\0');
  // The data goes last, after ` -- `, as base64: the 6 bytes of `$a > 1` become 8 characters.
  EXPECT_EQ(dbgp_command("breakpoint_set", 3, "-t conditional -n 4", std::string_view("$a > 1")),
            std::string("breakpoint_set -i 3 -t conditional -n 4 -- JGEgPiAx") + '\0');
  EXPECT_EQ(dbgp_quote("$a[\"x \\ y\"]"), "\"$a[\\\"x \\\\ y\\\"]\"");
}

TEST(DbgpFileUri, EncodesAndDecodesLocalPaths) {
  EXPECT_EQ(dbgp_file_uri("/srv/my app/a%b.php"), "file:///srv/my%20app/a%25b.php");
  EXPECT_EQ(dbgp_path_of_uri("file:///srv/my%20app/a%25b.php"), "/srv/my app/a%b.php");
  EXPECT_EQ(dbgp_path_of_uri("dbgp://1"), "dbgp://1");
  // A cut-off escape stays as written.
  EXPECT_EQ(dbgp_path_of_uri("file:///a%2"), "/a%2");
}

TEST(PhpValues, ShowEachTypeAsAUserReadsIt) {
  // ASSERT_TRUE cannot be used in a lambda that returns a value, so a failed parse is recorded and
  // gives an empty element.
  auto property = [](const std::string& xml) {
    auto parsed = dbgp_parse_xml(xml);
    EXPECT_TRUE(parsed) << xml;
    return parsed ? parsed.value() : XmlElement{};
  };
  struct Case {
    const char* xml;
    const char* value;
    const char* type;
    bool children;
  } cases[] = {
      {"<property type=\"int\"><![CDATA[6]]></property>", "6", "int", false},
      {"<property type=\"string\" encoding=\"base64\"><![CDATA[eA==]]></property>", "\"x\"",
       "string", false},
      {"<property type=\"bool\"><![CDATA[1]]></property>", "true", "bool", false},
      {"<property type=\"null\"/>", "null", "null", false},
      {"<property type=\"uninitialized\"/>", "uninitialized", "uninitialized", false},
      {"<property type=\"array\" children=\"1\" numchildren=\"3\"/>", "array(3)", "array", true},
      {"<property type=\"array\" children=\"0\" numchildren=\"0\"/>", "array(0)", "array", false},
      {"<property type=\"object\" classname=\"stdClass\" children=\"1\" numchildren=\"2\"/>",
       "stdClass", "stdClass", true},
  };
  for (const Case& c : cases) {
    XmlElement p = property(c.xml);
    EXPECT_EQ(property_display_value(p), c.value) << c.xml;
    EXPECT_EQ(property_type(p), c.type) << c.xml;
    EXPECT_EQ(property_has_children(p), c.children) << c.xml;
  }
}

}  // namespace
}  // namespace qor::phpdebug
