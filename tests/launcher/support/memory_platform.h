// In-memory stand-ins for the platform services that keep state, for tests of the state object.
#pragma once

#include <QMap>
#include <QPair>
#include <QTimer>

#include "platform/platform_services.h"

namespace corvane::launcher::test {

// A keychain in a map; answers through the event loop like a real one. `available = false`
// behaves like a keychain that cannot be reached: nothing is stored, nothing is found.
class MemoryKeychain final : public Keychain {
 public:
  QMap<QPair<QString, QString>, QString> items;
  bool available = true;

  void read(const QString& service, const QString& account, ReadDone done) override {
    std::optional<QString> secret;
    if (available && items.contains({service, account})) secret = items.value({service, account});
    QTimer::singleShot(0, [done = std::move(done), secret] { done(secret); });
  }
  void write(const QString& service, const QString& account, const QString& secret,
             WriteDone done) override {
    if (available) items.insert({service, account}, secret);
    const bool stored = available;
    QTimer::singleShot(0, [done = std::move(done), stored] {
      if (done) done(stored);
    });
  }
  void remove(const QString& service, const QString& account) override {
    if (available) items.remove({service, account});
  }
};

class MemoryUserDefaults final : public UserDefaults {
 public:
  QVariantMap values;

  std::optional<QString> string(const QString& key) const override {
    const auto found = values.constFind(key);
    if (found == values.constEnd() || found->typeId() != QMetaType::QString) return std::nullopt;
    return found->toString();
  }
  bool contains(const QString& key) const override { return values.contains(key); }
  void setString(const QString& key, const QString& value) override { values.insert(key, value); }
  void setBool(const QString& key, bool value) override { values.insert(key, value); }
  void remove(const QString& key) override { values.remove(key); }
};

// A platform whose keychain and defaults live in memory, with typed pointers for inspection.
struct MemoryPlatform {
  PlatformServices services;
  MemoryKeychain* keychainStore = nullptr;
  MemoryUserDefaults* defaultsStore = nullptr;

  MemoryPlatform() {
    auto keychain = std::make_unique<MemoryKeychain>();
    auto defaults = std::make_unique<MemoryUserDefaults>();
    keychainStore = keychain.get();
    defaultsStore = defaults.get();
    services.propertyLists = makePropertyListReader();
    services.keychain = std::move(keychain);
    services.userDefaults = std::move(defaults);
  }
};

}  // namespace corvane::launcher::test
