/*
 * Computes an installer's bytes from their position and the seed instead of storing them. Each
 * eight-byte word depends only on its index, so ranges can be read in any order and overlapping
 * reads agree. sha256() gets its input through read(), which keeps the digest in step with the
 * bytes handed out.
 */
#include "installer_image.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace corvane::devgateway {
namespace {

// Bounds the hashing buffer at 1 MiB whatever the image size.
constexpr std::size_t kChunk = 1 << 20;

// SplitMix64: a cheap, well-mixed function from a word index to its eight bytes.
std::uint64_t mix(std::uint64_t x) {
  // Unsigned arithmetic wraps modulo 2^64, which the mixing relies on. Changing a constant changes
  // the image bytes and their digest.
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

void InstallerImage::read(std::uint64_t offset, std::span<char> out) const {
  // Subtracting after the first test avoids the overflow that offset + out.size() could have. An
  // empty read exactly at the end is allowed.
  if (offset > size_ || out.size() > size_ - offset)
    throw std::out_of_range("read beyond the installer image");
  for (std::size_t i = 0; i < out.size();) {
    const std::uint64_t position = offset + i;
    const std::uint64_t word = mix(seed_ * 0x100000001B3ULL + position / 8);
    // Starts inside the word when the position is not a multiple of 8: offset 6 with 4 bytes takes
    // bytes 6 and 7 of word 0, then 0 and 1 of word 1. Shifting makes the low byte come first on
    // any machine.
    for (std::uint64_t byte = position % 8; byte < 8 && i < out.size(); ++byte, ++i)
      out[i] = static_cast<char>((word >> (byte * 8)) & 0xFF);
  }
}

std::string InstallerImage::sha256() const {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
  std::vector<char> buffer(kChunk);
  for (std::uint64_t offset = 0; offset < size_;) {
    // An image of 2.5 MiB is hashed as 1, 1 and 0.5 MiB; an empty one skips the loop and gives the
    // digest of no input.
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - offset));
    read(offset, std::span(buffer.data(), length));
    EVP_DigestUpdate(context.get(), buffer.data(), length);
    offset += length;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace corvane::devgateway
