/*
 * Checks how file types are chosen from a name or from leading bytes, how a type maps back to an
 * extension, and how base64 text from a page is decoded. The type lookups fall back to a general
 * answer, application/octet-stream or "bin", where nothing matches. The decoder instead returns no
 * bytes and names the byte that stopped it.
 */
#include <gtest/gtest.h>

#include "qor/copilot/capture_payload.h"
#include "qor/copilot/mime.h"

namespace qor::copilot {
namespace {

TEST(Mime, ByExtension) {
  // Case is ignored and the last dot decides, so archive.tar.gz is read as gz. A dot that starts
  // the file name or ends it gives no extension.
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"report.PDF", "application/pdf"},
      {"index.HTM", "text/html"},
      {"run.log", "text/plain"},
      {"a/b/notes.md", "text/markdown"},
      {"archive.tar.gz", "application/gzip"},
      {"photo.jpeg", "image/jpeg"},
      {"r.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"README", "application/octet-stream"},
      {".md", "application/octet-stream"},
      {"dir.v2/README", "application/octet-stream"},  // the dot is in a folder's name
      {"config.yaml", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_extension(c.path), c.type) << c.path;
}

TEST(Mime, ByMagicAndExtensionByType) {
  using namespace std::string_view_literals;
  EXPECT_EQ(mime_from_magic("PK\x03\x04rest"sv), "application/zip");
  EXPECT_EQ(mime_from_magic("%PDF-1.7"sv), "application/pdf");
  EXPECT_EQ(mime_from_magic("\x89PNGxx"sv), "image/png");
  EXPECT_EQ(mime_from_magic("\xFF\xD8\xFF"sv), "image/jpeg");
  // A signature has to be present in full: two of the three JPEG bytes, or three of the four ZIP
  // bytes, are not enough.
  EXPECT_EQ(mime_from_magic("\xFF\xD8"sv), "application/octet-stream");
  EXPECT_EQ(mime_from_magic("PK\x03"sv), "application/octet-stream");
  EXPECT_EQ(mime_from_magic(""sv), "application/octet-stream");

  EXPECT_EQ(extension_for_mime("image/png"), "png");
  EXPECT_EQ(extension_for_mime("image/jpeg"), "jpg");
  EXPECT_EQ(extension_for_mime(
                "application/vnd.openxmlformats-officedocument.presentationml.presentation"),
            "pptx");
  EXPECT_EQ(extension_for_mime("image/avif"), "bin");
  // This lookup is exact, unlike the one by extension. Upper case or a parameter after the type
  // leads to "bin", so callers have to pass the plain lower-case type.
  EXPECT_EQ(extension_for_mime("IMAGE/PNG"), "bin");
  EXPECT_EQ(extension_for_mime("image/png; q=1"), "bin");
}

TEST(PagePayload, DecodesLooselyAndNamesTheFirstBadByte) {
  auto plain = decode_page_base64("aGVsbG8gd29ybGQ=");
  ASSERT_TRUE(plain.bytes);
  EXPECT_EQ(*plain.bytes, "hello world");

  // Line breaks, tabs, spaces and form feeds are skipped wherever they stand, even before the
  // padding.
  auto wrapped = decode_page_base64("aGVs\r\nbG8g\td29y bGQ\f=\n");
  ASSERT_TRUE(wrapped.bytes);
  EXPECT_EQ(*wrapped.bytes, "hello world");

  // Cut short: what was whole survives, the leftover bits are dropped.
  auto cut = decode_page_base64("aGVsbG8gd29ybG");
  // Fourteen characters are left. Twelve of them give nine bytes, and the last two hold 12 bits,
  // which make one more byte with four bits dropped: ten bytes in total.
  ASSERT_TRUE(cut.bytes);
  EXPECT_EQ(*cut.bytes, "hello worl");

  auto empty = decode_page_base64("");
  ASSERT_TRUE(empty.bytes);
  EXPECT_EQ(*empty.bytes, "");

  auto bad = decode_page_base64("aGVs.bG8=");
  EXPECT_FALSE(bad.bytes);
  EXPECT_EQ(payload_not_base64_text(bad.bad_byte), "the image payload is not base64 (byte 46)");
  // The byte is reported unsigned, and decoding stops at the first bad one: 0xC3, not the 0xA9
  // after it.
  EXPECT_EQ(decode_page_base64("aG\xC3\xA9").bad_byte, 0xC3);
}

}  // namespace
}  // namespace qor::copilot
