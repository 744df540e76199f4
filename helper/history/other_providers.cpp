#include "history/other_providers.h"

#include <set>

#include "utf8.h"

namespace corvane {

std::vector<std::string> other_providers(const InspectReport& inspection, std::string_view target) {
  std::set<std::string> found;
  for (const auto* counts :
       {&inspection.session_provider_counts, &inspection.state_provider_counts})
    for (const ProviderCount& count : *counts)
      if (!count.provider.empty() && count.provider != target && is_valid_utf8(count.provider))
        found.insert(count.provider);
  return {found.begin(), found.end()};
}

}  // namespace corvane
