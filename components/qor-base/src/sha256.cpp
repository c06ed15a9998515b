#include "qor/base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace qor::base {

namespace {

// Only an allocation failure inside OpenSSL gets here; no digest can be trusted after it.
[[noreturn]] void digest_failed() { std::abort(); }

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                 EVP_sha256(), nullptr) != 1) {
    digest_failed();
  }
  return out;
}

struct Sha256Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    digest_failed();
  }
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) digest_failed();
}

std::string Sha256Stream::finish() {
  std::string out(32, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, reinterpret_cast<unsigned char*>(out.data()), &length) !=
      1) {
    digest_failed();
  }
  return out;
}

}  // namespace qor::base
