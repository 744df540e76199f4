// The system's store of secrets (generic-password items keyed by service and account).
//
// Every operation is asynchronous and reports on the thread that called it, within a bounded
// time: a locked keyring may show a password prompt, and the window must never wait for it.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace corvane::launcher {

class Keychain {
 public:
  using ReadDone = std::function<void(std::optional<QString> secret)>;
  using WriteDone = std::function<void(bool stored)>;

  virtual ~Keychain() = default;

  // The secret of the item, absent when there is none or the keychain cannot be used.
  virtual void read(const QString& service, const QString& account, ReadDone done) = 0;
  // Creates or replaces the item; `done` (which may be empty) tells whether it was stored.
  virtual void write(const QString& service, const QString& account, const QString& secret,
                     WriteDone done) = 0;
  // Deletes the item when there is one; the outcome is not reported.
  virtual void remove(const QString& service, const QString& account) = 0;
};

}  // namespace corvane::launcher
