/*
 * Checks how plain text is drawn from Office archives and PDF files, and when a document is
 * refused instead. The archives and compressed streams are built in memory by make_zip and
 * deflate_text, and some are then damaged byte by byte. Results pass through text_or_error, which
 * turns success and failure into one string. Several tests pin the text budget to the exact byte,
 * since it is what bounds the work on a small file that unpacks to a huge one.
 */
#include "qor/mirror/documents.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace qor::mirror {
namespace {

struct Member {
  std::string name;
  std::string bytes;
  bool encrypted = false;
  bool stored = false;  // kept uncompressed, so that a test can change its bytes in the archive
};

// A ZIP archive built in memory with the same library that reads it.
std::string make_zip(const std::vector<Member>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's hold on this source. The extra reference keeps the finished
  // bytes readable afterwards, until zip_source_free drops it.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const Member& m : members) {
    // The 0 means that the library neither copies nor frees these bytes, so the members must stay
    // alive until zip_close, which is when they are read.
    zip_source_t* data = zip_source_buffer(archive, m.bytes.data(), m.bytes.size(), 0);
    zip_int64_t index = zip_file_add(archive, m.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0);
    zip_set_file_compression(archive, index, m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    if (m.encrypted) {
      EXPECT_EQ(zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "pw"), 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  // The size is known only now, because closing the archive is what wrote it into the source.
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(out);
  zip_source_read(out, bytes.data(), st.size);
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

std::string deflate_text(std::string_view text) {
  // The buffer starts at the worst-case size. compress then sets size to what it really used, and
  // the string is cut to that.
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           text.size());
  out.resize(size);
  return out;
}

// The prefix lets one comparison cover both outcomes. Without a third argument the real budget
// applies.
std::string text_or_error(std::string_view rel, std::string_view bytes,
                          std::uint64_t budget = kDocumentTextBudget) {
  auto result = mirror_document_text(rel, bytes, budget);
  return result ? result.value() : "error: " + result.error();
}

TEST(OfficeText, ParagraphsBreaksAndEveryXmlPart) {
  std::string body =
      "<w:document><w:body><w:p><w:r><w:t>One</w:t><w:br/><w:t>A</w:t><w:br w:type=\"page\"/>"
      "<w:t>B</w:t></w:r></w:p><w:p/><w:p><w:t>&amp;lt; &#65; &quot;q&quot;</w:t></w:p>"
      "</w:body></w:document>";
  std::string docx = make_zip({{"[Content_Types].xml", "<Types><T>ct</T></Types>"},
                               {"word/document.xml", body},
                               {"word/media/image1.png", "\x89PNG"},
                               {"docProps/core.xml", "<cp:p><dc:title>Title</dc:title></cp:p>"}});
  // Entities are resolved once, so "&amp;lt;" ends as "&lt;", and the numeric "&#65;" stays as
  // written. The image adds nothing, while the content types and the title are included.
  EXPECT_EQ(text_or_error("report.DOCX", docx), "ct\n\n\nOneA B\n&lt; &#65; \"q\"\n\nTitle\n\n\n");
}

TEST(OfficeText, RefusedArchivesAndParts) {
  EXPECT_TRUE(
      text_or_error("x.docx", "not a zip").starts_with("error: not a readable Office archive: "));
  // Only the image is encrypted, and no text would come from it, yet the whole document is
  // refused.
  std::string encrypted =
      make_zip({{"word/document.xml", "<w:t>x</w:t>"}, {"media/a.png", "png", true}});
  EXPECT_TRUE(text_or_error("x.pptx", encrypted).starts_with("error: a part would not open: "))
      << text_or_error("x.pptx", encrypted);
  std::string latin1 = make_zip({{"word/Document.XML", "<w:t>caf\xe9</w:t>"}});
  EXPECT_EQ(text_or_error("x.docx", latin1),
            "error: word/Document.XML would not read as text: stream did not contain valid UTF-8");
  // The same bytes under another ending give another error: the type is decided by name before the
  // archive is read.
  EXPECT_EQ(text_or_error("x.xlsx", latin1), "error: .xlsx is not a document type");
}

// A member whose bytes no longer match its CRC, and one packed by a method the reader lacks.
TEST(OfficeText, ABadChecksumAndAnUnknownCompressionMethodAreRefused) {
  std::string docx = make_zip({{"word/document.xml", "<w:t>Hello</w:t>", false, true}});
  ASSERT_EQ(text_or_error("a.docx", docx), "Hello\n");
  std::string bad_crc = docx;
  // Storing the member uncompressed puts "Hello" in the archive as plain bytes. Changing one
  // letter leaves the recorded CRC behind.
  bad_crc[bad_crc.find("Hello")] = 'J';
  EXPECT_NE(text_or_error("a.docx", bad_crc).find("CRC"), std::string::npos)
      << text_or_error("a.docx", bad_crc);
  // The method field of the local header (offset 8) and of the central one (offset 10), made 6
  // ("imploded"), which nothing reads any more.
  std::string imploded = docx;
  imploded[imploded.find("PK\x03\x04") + 8] = 6;
  imploded[imploded.find("PK\x01\x02") + 10] = 6;
  // The first letter is left out so that either case of it matches.
  EXPECT_NE(text_or_error("a.docx", imploded).find("ompression method"), std::string::npos)
      << text_or_error("a.docx", imploded);
}

TEST(OfficeText, TheBudgetCountsEveryXmlPartAndAnExactFitPasses) {
  // The parts are added together: 600 + 400 = 1000 bytes fit a budget of 1000 and not one of 999.
  std::string docx = make_zip({{"a.xml", std::string(600, 'a')}, {"b.xml", std::string(400, 'b')}});
  EXPECT_FALSE(text_or_error("x.docx", docx, 1000).starts_with("error"));
  EXPECT_EQ(text_or_error("x.docx", docx, 999),
            "error: its text is larger than the scan will read");
}

TEST(OfficeText, AZipBombPastTheRealBudgetIsRefused) {
  std::string bomb = make_zip({{"word/document.xml", std::string(kDocumentTextBudget + 1, ' ')}});
  // The archive itself is small, so the refusal can only come from the unpacked size, one byte
  // over the budget.
  EXPECT_LT(bomb.size(), 2u * 1024 * 1024);
  EXPECT_EQ(text_or_error("bomb.docx", bomb), "error: its text is larger than the scan will read");
}

TEST(PdfText, LiteralStringsAndTextObjects) {
  EXPECT_EQ(mirror_pdf_strings("BT (Hi) Tj ET"), "Hi\n");
  // Balanced inner brackets belong to the string. Outside a text object no newline is added.
  EXPECT_EQ(mirror_pdf_strings("(a(b)c)"), "a(b)c");
  EXPECT_EQ(mirror_pdf_strings("(x\\)y)"), "x)y");
  EXPECT_EQ(mirror_pdf_strings("(line\\nnext)"), "line\nnext");
  // The byte above ASCII is dropped. Octal escapes are not decoded: the backslash goes together
  // with the first digit, which leaves "01".
  EXPECT_EQ(mirror_pdf_strings("(caf\xe9\\101)"), "caf01");
  // A string that the input cuts off is still given, with its last backslash.
  EXPECT_EQ(mirror_pdf_strings("(end\\"), "end\\");
  EXPECT_EQ(text_or_error("a.pdf", "%PS-Adobe"), "error: not a PDF");
}

TEST(PdfText, FlateStreamsWithinTheWindowAndTheBudget) {
  // Content larger than the inflate buffer, with the secret-bearing string near its end.
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "BT (filler line " + std::to_string(i) + ") Tj ET\n";
  content += "BT (the end) Tj ET\n";
  // The stated length of 9 is wrong and the text is found all the same, so the stream's end does
  // not depend on it. The second stream is no zlib data and does not spoil the rest.
  std::string pdf = "%PDF-1.4\n1 0 obj << /Length 9 /Filter /FlateDecode >>\nstream\r\n" +
                    deflate_text(content) + "endstream\n(raw)\n" +
                    "2 0 obj << /Filter /FlateDecode >>\nstream\nnot zlib data endstream\n";
  std::string text = text_or_error("doc.pdf", pdf);
  EXPECT_NE(text.find("raw"), std::string::npos);
  EXPECT_NE(text.find("filler line 4999\nthe end\n"), std::string::npos);
  EXPECT_EQ(text_or_error("doc.pdf", pdf, content.size() - 1),
            "error: its text is larger than the scan will read");
  // Only inflated bytes count here: the budget equals the content exactly, although the plain part
  // of the file was searched as well.
  EXPECT_FALSE(text_or_error("doc.pdf", pdf, content.size()).starts_with("error"));

  // "/FlateDecode" more than 512 bytes before the keyword: not a Flate stream.
  std::string far = "%PDF-1.4\n<< /Filter /FlateDecode" + std::string(600, ' ') + ">>\nstream\n" +
                    deflate_text("(hidden)") + "endstream";
  EXPECT_EQ(text_or_error("far.pdf", far).find("hidden"), std::string::npos);
}

TEST(XmlUnescape, FiveEntitiesInOrder) {
  // The ampersand must be resolved last. Done first, "&amp;lt;" would become "&lt;" and then "<",
  // one step too far.
  EXPECT_EQ(mirror_xml_unescape("a &lt;b&gt; &apos;&amp;amp;"), "a <b> '&amp;");
  EXPECT_EQ(mirror_xml_unescape("plain"), "plain");
}

}  // namespace
}  // namespace qor::mirror
