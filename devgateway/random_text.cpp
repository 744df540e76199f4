/*
 * Turns bytes from OpenSSL's random generator into hexadecimal text after a prefix; 6 bytes add 12
 * digits.
 */
#include "random_text.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace corvane::devgateway {

std::string random_hex(std::string_view prefix, std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // Any result but 1 means the buffer holds no usable random bytes, so no text is returned.
  if (::RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    throw std::runtime_error("the random generator failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  for (const unsigned char byte : buffer) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

}  // namespace corvane::devgateway
