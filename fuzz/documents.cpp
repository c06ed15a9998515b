// A project's Office and PDF documents as the mirror reads their text; the first byte picks the
// kind, and the text budget is small so a deflate bomb costs little.

#include "qor/mirror/documents.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kNames[] = {"a.docx", "a.pptx", "a.pdf"};
  const char* rel = kNames[data[0] % 3];
  (void)qor::mirror::mirror_document_text(rel, qor::fuzz::as_text(data + 1, size - 1), 1 << 20);
  (void)qor::mirror::mirror_xml_unescape(qor::fuzz::as_text(data, size));
  return 0;
}
