// The keychain through QtKeychain: the Secret Service on Linux, the Keychain on macOS. It never
// falls back to storing secrets in a plain file.
#pragma once

#include <chrono>

#include "keychain.h"

namespace corvane::launcher {

class QtKeychain final : public Keychain {
 public:
  // An operation that has not finished after `limit` counts as failed; a late answer is ignored.
  explicit QtKeychain(std::chrono::milliseconds limit = std::chrono::seconds(10));

  void read(const QString& service, const QString& account, ReadDone done) override;
  void write(const QString& service, const QString& account, const QString& secret,
             WriteDone done) override;
  void remove(const QString& service, const QString& account) override;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace corvane::launcher
