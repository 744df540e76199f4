// The one way results reach the main thread: postToMainThread for work without an owner, and a
// poster made on the main thread for an owner, used from any thread, whose work is dropped when
// the owner has gone by then.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace corvane::launcher {

// Runs `apply` on the main thread later, through the event loop, even when called there.
template <typename Apply>
void postToMainThread(Apply apply) {
  // Posted to the application object, which outlives everything that posts.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(apply), Qt::QueuedConnection);
}

template <typename Owner>
class MainThreadPoster {
 public:
  // Make it on the main thread; copies may travel to any thread.
  explicit MainThreadPoster(Owner* owner) : guard_(owner) {}

  // Runs `apply(owner)` on the main thread later, unless the owner has gone by then.
  template <typename Apply>
  void operator()(Apply apply) const {
    // The guard is only read on the main thread.
    postToMainThread([guard = guard_, apply = std::move(apply)]() mutable {
      if (guard) apply(*guard);
    });
  }

 private:
  QPointer<Owner> guard_;
};

// Runs `work` on the shared thread pool, then `apply(owner, result)` on the main thread while
// `owner` still exists. `work` must not touch `owner`: give it copies.
template <typename Owner, typename Work, typename Apply>
void runInBackground(Owner* owner, Work work, Apply apply) {
  const MainThreadPoster<Owner> post(owner);
  QThreadPool::globalInstance()->start(
      [post, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        post([result, apply = std::move(apply)](Owner& self) mutable {
          apply(self, std::move(*result));
        });
      });
}

}  // namespace corvane::launcher
