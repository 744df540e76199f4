// validate_config_text: an expectation only adds checks, so a text that fails without one fails
// with it for the same reason, and a text that passes with one selects the expected provider.
#include <optional>
#include <string>

#include "config/validation.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text = fuzz::as_text(data, size);
  const auto plain = validate_config_text(text, std::nullopt);
  const auto expected =
      validate_config_text(text, ProviderExpectation{"corvane", "CORVANE_API_KEY"});
  if (!plain) {
    FUZZ_CHECK(!expected.has_value());
    FUZZ_CHECK(expected.error() == plain.error());
    FUZZ_CHECK(!plain.error().text().empty());
  }
  if (expected) {
    FUZZ_CHECK(plain.has_value());
    FUZZ_CHECK(*expected == std::optional<std::string>("corvane"));
    FUZZ_CHECK(*plain == *expected);
  }
  return 0;
}
