// Probing many hosts at once on a bounded number of worker threads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace corvane {

// Answers whether one host is reachable; may block for the length of a probe, may throw.
using HostProbe = std::function<bool(const std::string& host)>;

inline constexpr std::size_t kMaxProbeThreads = 32;

// Probes every host, at most `max_threads` at a time, all joined before it returns. A host whose
// probe threw, or that no thread took because none could be started, has no entry.
std::map<std::string, bool> probe_all(const std::set<std::string>& hosts, const HostProbe& probe,
                                      std::size_t max_threads = kMaxProbeThreads);

}  // namespace corvane
