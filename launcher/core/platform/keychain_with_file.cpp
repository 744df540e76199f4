#include "keychain_with_file.h"

#include <utility>

namespace corvane::launcher {

KeychainWithFile::KeychainWithFile(std::unique_ptr<Keychain> keyring, TokenFile file, Writes writes)
    : keyring_(std::move(keyring)), file_(std::move(file)), writes_(writes) {}

void KeychainWithFile::read(const QString& service, const QString& account, ReadDone done) {
  begin();
  keyring_->read(service, account,
                 [this, alive = std::weak_ptr<int>(alive_), service, account,
                  done = std::move(done)](std::optional<QString> secret) {
                   // The keyring's job may answer after this keychain is gone.
                   if (alive.expired()) return;
                   if (!secret) secret = file_.read(service, account);
                   done(std::move(secret));
                   end();
                 });
}

void KeychainWithFile::write(const QString& service, const QString& account, const QString& secret,
                             WriteDone done) {
  begin();
  keyring_->write(service, account, secret,
                  [this, alive = std::weak_ptr<int>(alive_), service, account, secret,
                   done = std::move(done)](bool stored) {
                    if (alive.expired()) return;
                    if (stored) {
                      // The keyring holds it now: no copy stays readable in a file.
                      file_.remove(service, account);
                    } else if (writes_ == Writes::FileWhenRefused) {
                      stored = file_.write(service, account, secret);
                    }
                    if (done) done(stored);
                    end();
                  });
}

void KeychainWithFile::remove(const QString& service, const QString& account) {
  if (!file_.remove(service, account)) remains_.push_back(file_.failure());
  keyring_->remove(service, account);
  // The keyring does not report a removal; its operations run in order, so a read of the same
  // item ends after it, and finds the item where the removal failed.
  begin();
  keyring_->read(
      service, account,
      [this, alive = std::weak_ptr<int>(alive_), service, account](std::optional<QString> secret) {
        if (alive.expired()) return;
        if (secret)
          remains_.push_back(QStringLiteral("系统钥匙串（%1 / %2）").arg(service, account));
        end();
      });
}

void KeychainWithFile::whenSettled(std::function<void()> done) {
  if (running_ == 0) {
    done();
    return;
  }
  settled_.push_back(std::move(done));
}

void KeychainWithFile::end() {
  if (--running_ > 0) return;
  for (auto& done : std::exchange(settled_, {}))
    done();
}

}  // namespace corvane::launcher
