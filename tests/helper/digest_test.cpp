/*
 * Checks SHA-256 two ways against one table of known digests: the one-shot sha256() and the
 * streaming Sha256 object fed in pieces must both give the same expected hex. A last test reuses
 * one object after finish() and moves it while it holds input.
 */
#include "digest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace corvane {
namespace {

struct Vector {
  std::string name;
  std::string bytes;
  std::string digest;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Vector.
void PrintTo(const Vector& the_case, std::ostream* out) {
  *out << the_case.name;
}

// FIPS 180-4 example messages, plus a NUL byte that a C string would drop.
std::vector<Vector> known_vectors() {
  return {
      {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"MillionA", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"NulByte", std::string(1, '\0'),
       "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
}

class Sha256Vector : public testing::TestWithParam<Vector> {};

TEST_P(Sha256Vector, OneShotGivesTheKnownDigest) {
  EXPECT_EQ(sha256(GetParam().bytes), GetParam().digest);
}

// Chunk sizes around the 64-byte block, so pieces end inside, on and across block edges.
TEST_P(Sha256Vector, StreamingInChunksGivesTheSameDigest) {
  for (const std::size_t chunk : {1u, 63u, 64u, 65u, 1000u, 65536u}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Sha256 digest;
    // An empty message skips the loop, so finish() must also work with no update() before it.
    // substr shortens the last piece: 65 bytes at a time, the 56-byte TwoBlocks message arrives as
    // one update.
    for (std::size_t at = 0; at < GetParam().bytes.size(); at += chunk)
      digest.update(std::string_view(GetParam().bytes).substr(at, chunk));
    EXPECT_EQ(digest.finish(), GetParam().digest);
  }
}

// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, Sha256Vector, testing::ValuesIn(known_vectors()),
                         [](const auto& info) { return info.param.name; });

TEST(Sha256, FinishStartsAfresh) {
  Sha256 digest;
  digest.update("a");
  digest.update("bc");
  EXPECT_EQ(digest.finish(), sha256("abc"));
  EXPECT_EQ(digest.finish(), sha256(""));
  digest.update("abc");
  Sha256 moved = std::move(digest);
  EXPECT_EQ(moved.finish(), sha256("abc"));
}

}  // namespace
}  // namespace corvane
