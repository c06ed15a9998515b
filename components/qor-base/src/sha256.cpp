// OpenSSL's own SHA-256 routines rather than an EVP digest: the first EVP fetch loads OpenSSL's
// configuration and its default provider, about 2 MiB of the library touched and 2 ms spent, and
// the window takes a digest while it starts (the hook's socket name). The routines are the same
// processor-specific code the provider runs; OpenSSL 3 marks them deprecated, not removed.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "qor/base/sha256.h"

#include <openssl/sha.h>

namespace qor::base {

std::string sha256(std::string_view bytes) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, bytes.data(), bytes.size());
  SHA256_Final(reinterpret_cast<unsigned char*>(out.data()), &context);
  return out;
}

struct Sha256Stream::Context {
  SHA256_CTX state;
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  SHA256_Init(&context_->state);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  SHA256_Update(&context_->state, bytes.data(), bytes.size());
}

std::string Sha256Stream::finish() {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256_Final(reinterpret_cast<unsigned char*>(out.data()), &context_->state);
  return out;
}

}  // namespace qor::base
