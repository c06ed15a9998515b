#pragma once

// The text of Word, PowerPoint and PDF documents, taken out only for the secret scan: every piece
// of character data of an Office archive's XML parts and every literal string of a PDF, within a
// budget of uncompressed bytes so that an archive or stream that expands enormously is refused.

#include <cstdint>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"

namespace qor::mirror {

// The most uncompressed bytes one document's text is read from.
inline constexpr std::uint64_t kDocumentTextBudget = 268435456;

// The document's text, or the sentence that says why it could not be read. The kind comes from
// rel's extension (docx, pptx, pdf). `budget` is kDocumentTextBudget except in tests.
base::Outcome<std::string> mirror_document_text(std::string_view rel, std::string_view bytes,
                                                std::uint64_t budget = kDocumentTextBudget);

std::string mirror_xml_unescape(std::string_view text);
std::string mirror_pdf_strings(std::string_view bytes);

}  // namespace qor::mirror
