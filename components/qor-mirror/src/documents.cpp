/*
 * Turns the bytes of a docx, pptx or pdf into plain text under a byte budget. The extension picks
 * the reader: an Office file is opened in memory as a zip archive and its .xml members are
 * stripped of tags, while a PDF is searched for literal strings, first in its raw bytes and then
 * in the Flate streams that unpack to their end. Each reader counts one budget down over the whole
 * document and fails once unpacked data exceeds it, so a small compressed input cannot grow
 * without bound. Failures come back as messages in the outcome.
 */
#include "qor/mirror/documents.h"

#include <zip.h>
#include <zlib.h>

#include <memory>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/mirror/secrets.h"

namespace qor::mirror {

namespace {

using Text = base::Outcome<std::string>;

constexpr std::string_view kTooLarge = "its text is larger than the scan will read";

// The archive is only read, so it is discarded rather than closed, which would try to write
// changes back. In office_text each member handle is declared inside the loop and is therefore
// closed before its archive.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// Takes the text between '<' and '>' and adds at most one separator. Tags that end a run, such as
// "/w:t", add nothing, so a word split over two runs joins up again: "ab" and "cd" in neighbouring
// w:t elements give "abcd", while "/w:p" after them ends the line.
void append_tag_text(std::string& out, std::string_view tag) {
  bool closing = !tag.empty() && tag[0] == '/';
  std::size_t start = tag.find_first_not_of('/');
  std::string_view name = start == std::string_view::npos ? std::string_view{} : tag.substr(start);
  // Attributes are cut off before the comparison: "w:p w:rsidR=..." is compared as "w:p".
  std::size_t space = name.find_first_of(" \t\r\n");
  if (space != std::string_view::npos) name = name.substr(0, space);
  if (name == "w:p" || name == "a:p") {
    if (closing) out.push_back('\n');
  } else if (name == "w:br" || name == "a:br" || name == "w:tab") {
    out.push_back(' ');
  } else if (closing && (name.find(':') == std::string_view::npos || name.starts_with("dc:") ||
                         name.starts_with("cp:") || name.starts_with("dcterms:"))) {
    out.push_back('\n');
  }
}

// Alternates between the text before a '<' and the tag up to the next '>'. For
// "<w:t>a</w:t></w:p>" the text "a" is copied, "/w:t" adds nothing and "/w:p" adds the line break,
// giving "a\n".
std::string xml_part_text(std::string_view part) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t open = part.find('<', i);
    if (open == std::string_view::npos) {
      out += mirror_xml_unescape(part.substr(i));
      return out;
    }
    out += mirror_xml_unescape(part.substr(i, open - i));
    std::size_t close = part.find('>', open + 1);
    // A '<' that is never closed is no tag; the rest is kept as text, bracket included, so nothing
    // after it is lost.
    if (close == std::string_view::npos) {
      out += mirror_xml_unescape(part.substr(open));
      return out;
    }
    append_tag_text(out, part.substr(open + 1, close - open - 1));
    i = close + 1;
  }
}

// Reads at most `cap` bytes of the member; more than that is told by a size of cap.
bool read_capped(zip_file_t* file, std::uint64_t cap, std::string* out, std::string* error) {
  char buffer[65536];
  while (out->size() < cap) {
    // Asking for no more than what is left under the cap keeps out from growing past cap, whatever
    // the member's declared size.
    std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, cap - out->size());
    zip_int64_t got = zip_fread(file, buffer, want);
    if (got < 0) {
      *error = zip_error_text(zip_file_get_error(file));
      return false;
    }
    if (got == 0) break;
    out->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

Text office_text(std::string_view bytes, std::uint64_t budget) {
  zip_error_t error;
  zip_error_init(&error);
  // The zero tells libzip not to free the buffer. The archive reads straight from bytes, which
  // must stay alive until the archive is gone.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return Text::failure("not a readable Office archive: " + text);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // libzip takes over the source only when the open succeeds, so after a failure it has to be
    // freed here. The error text is copied before zip_error_fini, which may release the string.
    zip_source_free(source);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return Text::failure("not a readable Office archive: " + text);
  }
  zip_error_fini(&error);

  std::string document;
  std::uint64_t left = budget;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    auto at = static_cast<zip_uint64_t>(index);
    // A member is opened before its name is looked at, so one that will not open fails the whole
    // document, whatever its kind.
    std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive.get(), at, 0));
    if (!member) {
      return Text::failure("a part would not open: " +
                           zip_error_text(zip_get_error(archive.get())));
    }
    // The raw name is taken without any conversion of its encoding. A missing name becomes empty,
    // which does not end in ".xml", and the member is passed over.
    const char* raw_name = zip_get_name(archive.get(), at, ZIP_FL_ENC_RAW);
    std::string name = raw_name == nullptr ? std::string() : raw_name;
    if (!base::ascii_lower(name).ends_with(".xml")) continue;
    std::string part;
    std::string read_error;
    // One byte more than the budget is asked for, to tell an exact fit from an overflow: with 100
    // left, a 100-byte part passes, while a larger one comes back as 101 bytes and is refused
    // below.
    if (!read_capped(member.get(), left + 1, &part, &read_error)) {
      return Text::failure(name + " would not read as text: " + read_error);
    }
    if (part.size() > left) return Text::failure(std::string(kTooLarge));
    if (!base::utf8_valid(part)) {
      return Text::failure(name + " would not read as text: stream did not contain valid UTF-8");
    }
    // The budget is charged with the unpacked XML, tags included, not with the shorter text taken
    // from it.
    left -= part.size();
    document += xml_part_text(part);
    document.push_back('\n');
  }
  return Text::success(std::move(document));
}

enum class Inflated { ok, broken, too_large };

// Inflates zlib data through a 32 KiB buffer, stopping as soon as more than `cap` bytes came out.
Inflated inflate_capped(std::string_view data, std::uint64_t cap, std::string* out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return Inflated::broken;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  unsigned char buffer[32768];
  // The result starts as broken, and only Z_STREAM_END turns it into ok, so a stream that stops
  // early is never reported as complete even though out already holds some of its text.
  Inflated result = Inflated::broken;
  while (true) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    int status = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - stream.avail_out;
    // The test comes before the append, so out never holds more than cap bytes. Up to one buffer
    // is unpacked beyond it and dropped.
    if (out->size() + produced > cap) {
      result = Inflated::too_large;
      break;
    }
    out->append(reinterpret_cast<char*>(buffer), produced);
    if (status == Z_STREAM_END) {
      result = Inflated::ok;
      break;
    }
    if (status != Z_OK) break;  // corrupt, or the data ended before the stream did
    // With no output and no input left, another call could make no progress; the result stays
    // broken.
    if (produced == 0 && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  return result;
}

// Strings are taken from the raw bytes first, which covers what is not compressed, and then from
// each Flate stream in file order. Only streams that inflate to their end add text and use up
// budget.
Text pdf_text(std::string_view bytes, std::uint64_t budget) {
  if (bytes.size() < 4 || !bytes.starts_with("%PDF")) return Text::failure("not a PDF");
  std::string document = mirror_pdf_strings(bytes);
  std::uint64_t left = budget;
  std::size_t from = 0;
  while (true) {
    std::size_t keyword = bytes.find("stream", from);
    if (keyword == std::string_view::npos) break;
    // The 512 bytes before the keyword stand in for the stream's dictionary: for a keyword at
    // 1000, bytes 488 to 999 are searched for the filter name.
    std::size_t dict_start = keyword > 512 ? keyword - 512 : 0;
    bool flate = bytes.substr(dict_start, keyword - dict_start).find("/FlateDecode") !=
                 std::string_view::npos;
    // The data starts after the six letters of the keyword and its line end, CR LF or LF. Left in,
    // those bytes would be read as the zlib header.
    std::size_t data = keyword + 6;
    if (data < bytes.size() && bytes[data] == '\r') ++data;
    if (data < bytes.size() && bytes[data] == '\n') ++data;
    std::size_t end = bytes.find("endstream", data);
    if (end == std::string_view::npos) break;
    if (flate) {
      std::string inflated;
      Inflated got = inflate_capped(bytes.substr(data, end - data), left, &inflated);
      if (got == Inflated::too_large) return Text::failure(std::string(kTooLarge));
      if (got == Inflated::ok) {
        left -= inflated.size();
        document += mirror_pdf_strings(inflated);
      }
    }
    // Skips the nine letters of "endstream". Since that word contains "stream", starting any
    // earlier would take its tail for the start of a new stream.
    from = end + 9;
  }
  return Text::success(std::move(document));
}

// Replaces in one pass from left to right into a new string, so replaced text is not searched
// again. The from text must not be empty, or the loop would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t at = text.find(from, i);
    if (at == std::string::npos) break;
    out.append(text, i, at - i);
    out.append(to);
    i = at + from.size();
  }
  out.append(text, i);
  text = std::move(out);
}

}  // namespace

// Succeeds only for the three document types; any other extension is a failure that names it. The
// budget limits unpacked data, not the size of bytes.
base::Outcome<std::string> mirror_document_text(std::string_view rel, std::string_view bytes,
                                                std::uint64_t budget) {
  std::string ext = mirror_extension(rel);
  if (ext == "docx" || ext == "pptx") return office_text(bytes, budget);
  if (ext == "pdf") return pdf_text(bytes, budget);
  return Text::failure("." + ext + " is not a document type");
}

std::string mirror_xml_unescape(std::string_view text) {
  std::string out(text);
  if (text.find('&') == std::string_view::npos) return out;
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  // The ampersand has to come last. "&amp;lt;" stands for the text "&lt;", and if "&amp;" were
  // replaced first, the later "&lt;" step would turn it into "<".
  replace_all(out, "&amp;", "&");
  return out;
}

// Collects what stands in parentheses and drops the rest. Neighbouring strings are joined without
// a separator, so "[(Hel) -20 (lo)] TJ" gives "Hello", while an ET outside a string, the operator
// that ends a text object, gives a line break. A string still open at the end of the input keeps
// the text read so far.
std::string mirror_pdf_strings(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == 'E' && i + 1 < bytes.size() && bytes[i + 1] == 'T') {
      out.push_back('\n');
      i += 2;
      continue;
    }
    if (bytes[i] != '(') {
      ++i;
      continue;
    }
    ++i;
    // Balanced parentheses inside a string belong to it: "(a(b)c)" gives "a(b)c", as only the
    // bracket that brings the depth back to zero ends it.
    int depth = 1;
    while (i < bytes.size()) {
      auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '\\') {
        if (i + 1 >= bytes.size()) {
          out.push_back('\\');
          ++i;
          break;
        }
        char next = bytes[i + 1];
        // An escaped parenthesis is copied without touching the depth, so "(a\)b)" gives "a)b".
        if (next == '(' || next == ')' || next == '\\') out.push_back(next);
        if (next == 'n') out.push_back('\n');
        i += 2;
        continue;
      }
      ++i;
      if (c == '(') {
        ++depth;
        out.push_back('(');
      } else if (c == ')') {
        if (--depth == 0) break;
        out.push_back(')');
      } else if (c < 128) {
        out.push_back(static_cast<char>(c));
      }
    }
  }
  return out;
}

}  // namespace qor::mirror
