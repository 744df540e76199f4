// A busy flag held for as long as a piece of work lives, however the work ends.
#pragma once

#include <functional>
#include <memory>

namespace corvane::launcher {

class BusyGuard {
 public:
  using Shared = std::shared_ptr<BusyGuard>;

  // Null when `alreadyBusy`; otherwise calls `set(true)` now and `set(false)` once, when the last
  // copy goes. Make, copy and drop it on the main thread only.
  [[nodiscard]] static Shared tryAcquire(bool alreadyBusy, std::function<void(bool)> set);

  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { release(); }

 private:
  void release();
  explicit BusyGuard(std::function<void(bool)> set) : set_(std::move(set)) {}
  std::function<void(bool)> set_;
};

inline BusyGuard::Shared BusyGuard::tryAcquire(bool alreadyBusy, std::function<void(bool)> set) {
  if (alreadyBusy) return nullptr;
  set(true);
  return Shared(new BusyGuard(std::move(set)));
}

inline void BusyGuard::release() {
  if (!set_) return;
  std::exchange(set_, {})(false);
}

}  // namespace corvane::launcher
