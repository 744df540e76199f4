#include "config/probe_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {

std::map<Endpoint, bool> probe_all(const std::set<Endpoint>& endpoints, const EndpointProbe& probe,
                                   std::size_t max_threads) {
  const std::vector<Endpoint> queue(endpoints.begin(), endpoints.end());
  std::vector<std::optional<bool>> answers(queue.size());
  std::atomic<std::size_t> next{0};
  // Each worker takes endpoints from the queue until it is empty; a throwing probe leaves no
  // answer.
  const auto work = [&] {
    for (std::size_t i = next++; i < queue.size(); i = next++) {
      try {
        answers[i] = probe(queue[i]);
      } catch (...) {
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t wanted = std::min(std::max<std::size_t>(max_threads, 1), queue.size());
    try {
      workers.reserve(wanted);
      for (std::size_t i = 0; i < wanted; ++i)
        workers.emplace_back(work);
    } catch (const std::exception&) {
      // Fewer workers than wanted: the ones running take the remaining endpoints.
    }
  }  // joins every worker

  std::map<Endpoint, bool> result;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (answers[i]) result.emplace(queue[i], *answers[i]);
  }
  return result;
}

}  // namespace corvane
