#include "keychain_qtkeychain.h"

#include <qt6keychain/keychain.h>

#include <QTimer>
#include <memory>

namespace corvane::launcher {
namespace {

// Starts `job` and calls `finish` exactly once: with the job when it finishes in time, with
// nullptr when `limit` passes first. The job deletes itself when it finishes.
void runBounded(QKeychain::Job* job, std::chrono::milliseconds limit,
                std::function<void(QKeychain::Job*)> finish) {
  auto settled = std::make_shared<bool>(false);
  auto shared_finish = std::make_shared<std::function<void(QKeychain::Job*)>>(std::move(finish));
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  QObject::connect(job, &QKeychain::Job::finished, job,
                   [settled, shared_finish](QKeychain::Job* finished) {
                     if (*settled) return;
                     *settled = true;
                     (*shared_finish)(finished);
                   });
  QTimer::singleShot(limit, job, [settled, shared_finish] {
    if (*settled) return;
    *settled = true;
    (*shared_finish)(nullptr);
  });
  job->start();
}

}  // namespace

QtKeychain::QtKeychain(std::chrono::milliseconds limit) : limit_(limit) {}

void QtKeychain::read(const QString& service, const QString& account, ReadDone done) {
  auto* job = new QKeychain::ReadPasswordJob(service);
  job->setKey(account);
  runBounded(job, limit_, [done = std::move(done)](QKeychain::Job* finished) {
    auto* read_job = static_cast<QKeychain::ReadPasswordJob*>(finished);
    if (read_job == nullptr || read_job->error() != QKeychain::NoError) {
      done(std::nullopt);
      return;
    }
    done(read_job->textData());
  });
}

void QtKeychain::write(const QString& service, const QString& account, const QString& secret,
                       WriteDone done) {
  auto* job = new QKeychain::WritePasswordJob(service);
  job->setKey(account);
  job->setTextData(secret);
  runBounded(job, limit_, [done = std::move(done)](QKeychain::Job* finished) {
    const bool stored = finished != nullptr && finished->error() == QKeychain::NoError;
    if (done) done(stored);
  });
}

void QtKeychain::remove(const QString& service, const QString& account) {
  auto* job = new QKeychain::DeletePasswordJob(service);
  job->setKey(account);
  runBounded(job, limit_, [](QKeychain::Job*) {});
}

}  // namespace corvane::launcher
