#include "config/validation.h"

namespace corvane {

Result<std::optional<std::string>> validate_config_text(std::string_view,
                                                        const std::optional<ProviderExpectation>&) {
  return fail("not built yet");
}

Result<ConfigVerifyReport> verify_codex_config(const std::filesystem::path&,
                                               const std::optional<ProviderExpectation>&) {
  return fail("not built yet");
}

}  // namespace corvane
