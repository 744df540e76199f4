// The system keyring first, and the user's private token file (token_file.h) where the keyring
// has no item or does not answer. Reads look in the keyring, then in the file; removals clear
// both. A write that the keyring takes removes the file's copy of the item; one it refuses goes
// to the file only where that is allowed (the terminal commands, which say so), never in the
// window.
#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "keychain.h"
#include "token_file.h"

namespace corvane::launcher {

class KeychainWithFile final : public Keychain {
 public:
  enum class Writes {
    KeyringOnly,      // a refused write stores nothing
    FileWhenRefused,  // a refused write goes to the file
  };

  KeychainWithFile(std::unique_ptr<Keychain> keyring, TokenFile file, Writes writes);

  void read(const QString& service, const QString& account, ReadDone done) override;
  void write(const QString& service, const QString& account, const QString& secret,
             WriteDone done) override;
  void remove(const QString& service, const QString& account) override;

  [[nodiscard]] const TokenFile& file() const { return file_; }
  // Whether the file holds a secret for the item (it went there because the keyring refused it).
  [[nodiscard]] bool inFile(const QString& service, const QString& account) const {
    return file_.read(service, account).has_value();
  }
  // Runs `done` once every operation started so far has ended (at once when none runs), so that a
  // program may end without cutting off a write or a removal.
  void whenSettled(std::function<void()> done);
  // Where secrets that removals were asked to delete remain (the file and why, or the keyring),
  // once they have settled; empty when every removal succeeded.
  [[nodiscard]] const QStringList& remains() const { return remains_; }

 private:
  void begin() { ++running_; }
  void end();

  std::unique_ptr<Keychain> keyring_;
  TokenFile file_;
  const Writes writes_;
  int running_ = 0;
  std::vector<std::function<void()>> settled_;
  QStringList remains_;
  // Expires with this keychain: the keyring's answers that come later find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace corvane::launcher
