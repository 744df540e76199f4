/*
 * Computes SHA-256 through OpenSSL, either in one call over a whole buffer or piece by piece in an
 * owned context, and spells the result as lower-case hexadecimal. The context is initialised on
 * construction and again at the end of finish(), so update() may follow either one directly.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <array>
#include <new>

namespace corvane {
namespace {

// SHA-256 is built into libcrypto; a failing call means OpenSSL could not allocate.
void require(int openssl_result) {
  if (openssl_result != 1) throw std::bad_alloc();
}

std::string lower_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2u);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so the byte 0x3a becomes "3a".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::bad_alloc();
  require(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

std::string Sha256::finish() {
  // Sized for OpenSSL's largest digest; the final call sets size to the 32 bytes SHA-256 fills,
  // which become 64 digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  require(EVP_DigestFinal_ex(context_.get(), digest.data(), &size));
  // A finalised context accepts no further data until it is initialised again.
  require(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
  return lower_hex(digest.data(), size);
}

std::string sha256(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr));
  return lower_hex(digest.data(), size);
}

}  // namespace corvane
