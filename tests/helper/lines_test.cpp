/*
 * Pins how text is cut at line feeds and joined again, including CRLF endings, blank lines and a
 * missing final line feed.
 */
#include "config/lines.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Lines, SplitAtLineFeedsWithCarriageReturnsInTheEnding) {
  using V = std::vector<std::string_view>;
  const struct {
    std::string_view text;
    V lines;
  } cases[] = {
      {"", V{}},
      {"\n", V{""}},
      {"a", V{"a"}},
      {"a\n", V{"a"}},
      {"a\n\n", V{"a", ""}},
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\rb\n", V{"a\rb"}},  // a lone carriage return is content
      {"a\r", V{"a\r"}},
      {"\r\n", V{""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_lines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
  }
  // The round trip loses detail: CRLF becomes LF and the final line feed is dropped.
  EXPECT_EQ(join_lines(split_lines("x\r\ny\n\nz\n")), "x\ny\n\nz");
}

}  // namespace
}  // namespace corvane
