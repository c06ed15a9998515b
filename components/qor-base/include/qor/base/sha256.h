#pragma once

// SHA-256 through OpenSSL: of a text at once, or of a stream fed in pieces (a large file read in
// blocks without holding it whole).

#include <memory>
#include <string>
#include <string_view>

namespace qor::base {

// The 32 raw bytes of SHA-256 of `bytes`.
std::string sha256(std::string_view bytes);

// A digest fed piece by piece. Not copyable; one thread at a time.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The 32 raw bytes of the digest of everything fed; the stream is spent afterwards.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace qor::base
