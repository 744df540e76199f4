// SHA-256 digests as 64 lower-case hexadecimal digits, most significant byte first.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace corvane {

// Throws std::bad_alloc when OpenSSL cannot set up the digest.
std::string sha256(std::string_view bytes);

// Streaming digest for input that arrives in pieces (large files read in chunks).
// Throws std::bad_alloc when OpenSSL cannot set up the digest. A moved-from one is only destroyed
// or assigned.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest of everything fed since construction or the last finish(); starts afresh after.
  std::string finish();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

}  // namespace corvane
