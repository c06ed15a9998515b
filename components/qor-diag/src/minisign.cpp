/*
 * Reads minisign public keys and signatures and checks a file against them with OpenSSL's Ed25519.
 * The two parsers turn text into fixed-size arrays and refuse any other shape, so
 * minisign_verify_file can rely on the lengths. That method needs two signatures to hold: one over
 * the file or its digest, and one over the first signature plus the trusted comment.
 * signed_version only reads text, so what it returns carries weight only after
 * minisign_verify_file has accepted the signature that the comment came from.
 */
#include "qor/diag/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "qor/base/base64.h"
#include "qor/base/unique_fd.h"

namespace qor::diag {
namespace {

// A final line feed adds no empty line, but a further blank line does count: "a\r\nb\n" gives two
// lines and "a\n\n" also gives two. The parsers compare exact line counts, so extra blank lines
// make them refuse the text. The views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes without checking, so callers must have tested the length of the source
// first.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const unsigned char*>(bytes.data()), N, out.begin());
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The signature pointer must lead to 64 bytes. Ed25519 does its own hashing, hence the null digest
// and the single call over the whole message. OpenSSL may return a negative number for an error,
// so only 1 counts as a match.
bool ed25519_verify(const MinisignKey& key, const unsigned char* signature,
                    const unsigned char* message, std::size_t length) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

// The file's bytes mapped read-only; the legacy form signs the whole file at once.
struct Mapped {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapped() {
    if (data != MAP_FAILED) munmap(data, size);
  }
};

// Hashes from the descriptor's current offset to the end in 64 KiB pieces, so memory use does not
// grow with the package. The descriptor must be freshly opened or rewound, or the digest covers
// only the rest of the file.
bool blake2b512_of(int fd, std::array<unsigned char, 64>& digest) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return false;
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return false;
  }
  unsigned int length = 0;
  return EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == digest.size();
}

}  // namespace

// Accepts the bare key line or the two-line key file. The decoded 42 bytes are 2 for the
// algorithm, 8 for the key id and 32 for the key itself.
std::optional<MinisignKey> parse_minisign_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) {
    key_line = lines[1];
  } else {
    return std::nullopt;
  }
  auto bytes = base::base64_decode(key_line);
  if (!bytes || bytes->size() != 42 || !bytes->starts_with("Ed")) return std::nullopt;
  MinisignKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrusted)) {
    return std::nullopt;
  }
  auto signature = base::base64_decode(lines[1]);
  auto global = base::base64_decode(lines[3]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is a bare 64 bytes. The copies below depend on these sizes.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return std::nullopt;
  }
  MinisignSignature parsed;
  std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // The case of the second letter matters: ED signs the BLAKE2b-512 digest of the file, Ed signs
  // the file's own bytes. The key line says Ed in both cases.
  if (algorithm == "ED") {
    parsed.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::nullopt;
  }
  copy_into(parsed.key_id, std::string_view(*signature).substr(2, 8));
  copy_into(parsed.signature, std::string_view(*signature).substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it.
  parsed.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(parsed.global_signature, *global);
  return parsed;
}

// False stands for every kind of failure, from a foreign key id or an unreadable file to a
// signature that does not match, so the caller cannot tell them apart.
bool minisign_verify_file(const MinisignKey& key, const MinisignSignature& signature,
                          const std::filesystem::path& file) {
  if (key.key_id != signature.key_id) return false;
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  bool file_ok = false;
  if (signature.prehashed) {
    std::array<unsigned char, 64> digest{};
    file_ok = blake2b512_of(fd.get(), digest) &&
              ed25519_verify(key, signature.signature.data(), digest.data(), digest.size());
  } else {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    Mapped mapped;
    mapped.size = static_cast<std::size_t>(st.st_size);
    static const unsigned char kEmpty = 0;
    const unsigned char* bytes = &kEmpty;
    // mmap refuses a length of 0, so an empty file is verified as a zero-length message at a valid
    // address.
    if (mapped.size > 0) {
      mapped.data = ::mmap(nullptr, mapped.size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
      if (mapped.data == MAP_FAILED) return false;
      bytes = static_cast<const unsigned char*>(mapped.data);
    }
    file_ok = ed25519_verify(key, signature.signature.data(), bytes, mapped.size);
  }
  if (!file_ok) return false;
  // The trusted comment is only trusted through the global signature.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  // The message is the 64 signature bytes followed by the comment, which ties the two together: a
  // comment taken from another signature by the same key does not verify here.
  global_message += signature.trusted_comment;
  return ed25519_verify(key, signature.global_signature.data(),
                        reinterpret_cast<const unsigned char*>(global_message.data()),
                        global_message.size());
}

// Gives the first field that starts with version:, so "timestamp:5 version:1.2.3" yields "1.2.3".
// A field with nothing after the colon yields an empty string, not a missing one.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    std::size_t end = trusted_comment.find_first_of(" \t", at);
    // For the last field end is npos, and substr cuts the resulting huge count down to what is
    // left.
    std::string_view field = trusted_comment.substr(at, end - at);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace qor::diag
