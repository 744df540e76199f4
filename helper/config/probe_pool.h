// Probing many endpoints at once on a bounded number of worker threads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>

#include "config/endpoint.h"

namespace corvane {

// Answers whether one endpoint is reachable; may block for the length of a probe, may throw.
using EndpointProbe = std::function<bool(const Endpoint& endpoint)>;

inline constexpr std::size_t kMaxProbeThreads = 32;

// Probes every endpoint, at most `max_threads` at a time, all joined before it returns. An
// endpoint whose probe threw, or that no thread took because none could be started, has no entry.
std::map<Endpoint, bool> probe_all(const std::set<Endpoint>& endpoints, const EndpointProbe& probe,
                                   std::size_t max_threads = kMaxProbeThreads);

}  // namespace corvane
