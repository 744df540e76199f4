// A generated installer file: deterministic pseudo-random bytes of any size, produced on the fly
// so that even a large installer costs no memory. Equal sizes and seeds give equal bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane::devgateway {

class InstallerImage {
 public:
  InstallerImage(std::uint64_t size, std::uint64_t seed) : size_(size), seed_(seed) {}

  std::uint64_t size() const { return size_; }
  // Fills `out` with the bytes from `offset` on; the range must lie within the size.
  void read(std::uint64_t offset, std::span<char> out) const;
  // The SHA-256 of every byte as 64 lower-case hexadecimal digits; reads the whole image.
  std::string sha256() const;

 private:
  std::uint64_t size_;
  std::uint64_t seed_;
};

}  // namespace corvane::devgateway
