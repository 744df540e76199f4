// Work for a worker thread whose result is applied on the main thread, and dropped when the state
// object it belongs to has gone by then.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace corvane::launcher {

// Runs `work` on the shared thread pool, then `apply(result)` on the main thread while `owner`
// still exists. `work` must not touch `owner`: give it copies.
template <typename Owner, typename Work, typename Apply>
void runInBackground(Owner* owner, Work work, Apply apply) {
  QPointer<Owner> guard(owner);
  QThreadPool::globalInstance()->start(
      [guard, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        // Posted to the application object, which outlives every state object; the guard is
        // only read on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, result, apply = std::move(apply)]() mutable {
              if (guard) apply(*guard, std::move(*result));
            },
            Qt::QueuedConnection);
      });
}

}  // namespace corvane::launcher
