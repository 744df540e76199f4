/*
 * Pins the exact text of a Failure, since its layout depends on the number of causes: none gives
 * the bare message, one is indented without a number, and two or more are numbered from the
 * outermost inwards.
 */
#include "failure.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Failure, TextWithoutCause) {
  EXPECT_EQ(Failure("缺少命令").text(), "缺少命令");
}

TEST(Failure, SystemErrorsNameTheirNumber) {
  EXPECT_EQ(Failure::system(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(Failure::system(EACCES).system_error(), EACCES);
  EXPECT_EQ(Failure::system(std::make_error_code(std::errc::is_a_directory)).text(),
            "Is a directory (os error 21)");
}

TEST(Failure, OneCauseIsIndentedByFourSpaces) {
  const Failure failure =
      Failure("line 1, column 2: bad\nsecond line").wrapped("config.toml 不是合法的 TOML");
  EXPECT_EQ(
      failure.text(),
      "config.toml 不是合法的 TOML\n\nCaused by:\n    line 1, column 2: bad\n    second line");
}

TEST(Failure, TwoOrMoreCausesAreNumbered) {
  const Failure failure = Failure::system(ENOSPC)
                              .wrapped("无法写入\n第二行")
                              .wrapped("写入后校验失败，且自动恢复原配置也失败");
  // Three messages make two causes, because the last wrap becomes the headline. Continuation lines
  // get seven spaces: five for the index column, two for the colon and space.
  EXPECT_EQ(failure.causes().size(), 2u);
  EXPECT_EQ(failure.text(),
            "写入后校验失败，且自动恢复原配置也失败\n\nCaused by:\n"
            "    0: 无法写入\n"
            "       第二行\n"
            "    1: No space left on device (os error 28)");
}

TEST(Failure, IndexesAreRightAlignedInFiveColumns) {
  Failure failure("root");
  // Eleven wraps leave one headline, ten "level" causes numbered 0 to 9, and the root as number
  // 10.
  for (int i = 0; i < 11; ++i)
    failure = std::move(failure).wrapped("level");
  const std::string text = failure.text();
  EXPECT_NE(text.find("\n    9: level"), std::string::npos);
  EXPECT_NE(text.find("\n   10: root"), std::string::npos);
}

}  // namespace
}  // namespace corvane
