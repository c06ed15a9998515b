/*
 * Encrypts strings with AES-256-GCM under a 32-byte key kept in a file, and decrypts them again.
 * Protecting loads the key, making it if it is missing, and returns kProtectedMarker followed by
 * the base64 of nonce, ciphertext and tag. Unprotecting undoes those steps in reverse and hands
 * back text without the marker as it is. The key is read on first use and cached in key_; both
 * directions hold mutex_ from loading the key until the cipher is done with it.
 */
#include "qor/base/credential_protection.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "qor/base/atomic_file.h"
#include "qor/base/base64.h"
#include "qor/base/os_error.h"
#include "qor/base/random.h"

namespace qor::base {
namespace {

constexpr std::size_t kKeyBytes = 32;
// Sealed bytes are laid out as nonce, ciphertext, tag: 5 bytes of plain text give 12 + 5 + 16 =
// 33.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The marker is bound into the tag, so a sealed value cannot be passed off under another form.
std::optional<std::string> seal(std::string_view key, std::string_view plain) {
  // Each value gets a fresh nonce, because GCM loses both secrecy and authenticity when one
  // repeats under the same key.
  std::string nonce = random_bytes(kNonceBytes);
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  std::string out = nonce;
  // GCM adds no padding, so the ciphertext is as long as the plain text and the full size is known
  // up front.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  int len = 0;
  // The order is fixed: key and nonce, the marker as associated data (null output, so nothing is
  // written), the text, the final step, and only then the tag, which does not exist earlier.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kProtectedMarker),
                        static_cast<int>(kProtectedMarker.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes_of(out) + kNonceBytes, &len, bytes_of(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes_of(out) + kNonceBytes + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          bytes_of(out) + kNonceBytes + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open_sealed(std::string_view key, std::string_view sealed) {
  // The check also keeps the unsigned subtractions below from wrapping. Exactly 28 bytes is
  // accepted and means an empty body.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  std::string_view nonce = sealed.substr(0, kNonceBytes);
  std::string_view body = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  // A copy, because the control call that takes the tag wants a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  std::string plain(body.size(), '\0');
  int len = 0;
  // The decrypted bytes are unverified until the final step has compared the tag, so `plain` is
  // returned only after the whole chain succeeds. A wrong key, another marker or one changed byte
  // ends in nullopt.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kProtectedMarker),
                        static_cast<int>(kProtectedMarker.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, bytes_of(body),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes_of(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + len, &len) != 1) {
    return std::nullopt;
  }
  return plain;
}

// Creates the missing folders above `file`, owner-only, as the application-data folder is.
void make_parent_folders(const std::filesystem::path& file) {
  // Recurses outwards to the first folder that exists, or to an empty path, then creates the
  // missing ones from the outermost inwards, since mkdir makes one level at a time.
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return;
  make_parent_folders(folder);
  mkdir(folder.c_str(), 0700);
}

}  // namespace

CredentialProtector::CredentialProtector(std::filesystem::path key_file)
    : key_file_(std::move(key_file)) {}

bool CredentialProtector::is_protected(std::string_view stored) {
  return stored.starts_with(kProtectedMarker);
}

// The caller must hold mutex_. On true, key_ holds exactly kKeyBytes bytes. With `create` false a
// missing key file gives false without an error text.
bool CredentialProtector::load_key_locked(bool create, std::string* error) {
  if (key_) return true;
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  struct stat st {};
  // Only a file that is certainly absent leads to a new key; after another stat failure the read
  // below is tried instead.
  if (stat(key_file_.c_str(), &st) != 0 && errno == ENOENT) {
    if (!create) return false;
    // Made under a private name and linked into place, which fails when another process made the
    // key first; then that key is the one both use.
    make_parent_folders(key_file_);
    std::filesystem::path temp = key_file_;
    temp += fmt::format(".{}.new", random_hex(8));
    if (auto failed = write_file_atomic(temp, random_bytes(kKeyBytes), kCredentialFileMode)) {
      return fail(fmt::format("could not create the credential key: {}", *failed));
    }
    int linked = link(temp.c_str(), key_file_.c_str());
    // Saved at once, because unlink may overwrite errno.
    int link_error = errno;
    unlink(temp.c_str());
    if (linked != 0 && link_error != EEXIST) {
      return fail(fmt::format("could not create the credential key {}: {}", key_file_.string(),
                              os_error_text(link_error)));
    }
  }
  std::string read_error;
  // Read back from the file even just after creating it, so a process that lost the race caches
  // the winner's key and not its own.
  std::optional<std::string> bytes = read_file(key_file_, &read_error);
  if (!bytes) {
    return fail(
        fmt::format("could not read the credential key {}: {}", key_file_.string(), read_error));
  }
  if (bytes->size() != kKeyBytes) {
    // Never replaced: a new key would make every value sealed under the old one unreadable.
    return fail(fmt::format("the credential key file {} is damaged (it does not hold a key)",
                            key_file_.string()));
  }
  key_ = std::move(bytes);
  return true;
}

std::optional<std::string> CredentialProtector::protect(std::string_view plain,
                                                        std::string* error) {
  // An empty value stays empty, without marker or key file; unprotect then returns it unchanged.
  if (plain.empty()) return std::string();
  std::lock_guard lock(mutex_);
  if (!load_key_locked(true, error)) return std::nullopt;
  std::optional<std::string> sealed = seal(*key_, plain);
  if (!sealed) {
    if (error) *error = "could not protect a credential (the cipher failed)";
    return std::nullopt;
  }
  return fmt::format("{}{}", kProtectedMarker, base64_encode(*sealed));
}

// Gives nullopt alike for bad base64, a key that cannot be loaded and a failed tag check; the
// caller is not told which.
std::optional<std::string> CredentialProtector::unprotect(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  std::optional<std::string> sealed = base64_decode(stored.substr(kProtectedMarker.size()));
  if (!sealed) return std::nullopt;
  std::lock_guard lock(mutex_);
  // No key is created here: a new one could not open a value sealed earlier.
  if (!load_key_locked(false, nullptr)) return std::nullopt;
  return open_sealed(*key_, *sealed);
}

}  // namespace qor::base
