// Millisecond stamps used in backup and temporary file names.
#pragma once

#include <cstdint>

namespace corvane {

// Whole milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
std::uint64_t millisecond_stamp();

}  // namespace corvane
