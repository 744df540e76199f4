// The sources of a migration that is told to take every provider it finds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reports.h"

namespace corvane {

// The providers other than `target` that the inspection finds, in its session files or in the
// rows of its database, once each and in byte order. The empty id is none, and an id that is not
// UTF-8 is left out: the manifest could not hold it.
std::vector<std::string> other_providers(const InspectReport& inspection, std::string_view target);

}  // namespace corvane
