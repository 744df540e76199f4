// In-memory stand-ins for the platform services that keep state, for tests of the state object.
#pragma once

#include <QMap>
#include <QPair>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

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

// A workspace that opens nothing: it records what it was asked to open and answers `result`.
class RecordingWorkspace final : public Workspace {
 public:
  QList<QUrl> openedURLs;
  QStringList openedFiles;
  bool result = true;

  bool openURL(const QUrl& url) override {
    openedURLs.append(url);
    return result;
  }
  bool openFile(const QString& path) override {
    openedFiles.append(path);
    return result;
  }
};

// A Downloads folder inside a temporary folder of the test (not created until something saves
// there), or none at all.
class TestDownloadsFolder final : public DownloadsFolder {
 public:
  std::optional<QString> folder;

  std::optional<QString> path() const override { return folder; }
};

// A platform whose keychain and defaults live in memory, with typed pointers for inspection.
struct MemoryPlatform {
  PlatformServices services;
  MemoryKeychain* keychainStore = nullptr;
  MemoryUserDefaults* defaultsStore = nullptr;
  RecordingWorkspace* workspaceStore = nullptr;
  TestDownloadsFolder* downloadsStore = nullptr;
  QTemporaryDir downloadsRoot;  // holds the test's Downloads folder; removed with the platform

  MemoryPlatform() {
    auto keychain = std::make_unique<MemoryKeychain>();
    auto defaults = std::make_unique<MemoryUserDefaults>();
    keychainStore = keychain.get();
    defaultsStore = defaults.get();
    services.propertyLists = makePropertyListReader();
    services.keychain = std::move(keychain);
    services.userDefaults = std::move(defaults);
    auto workspace = std::make_unique<RecordingWorkspace>();
    workspaceStore = workspace.get();
    services.workspace = std::move(workspace);
    auto downloads = std::make_unique<TestDownloadsFolder>();
    downloads->folder = downloadsRoot.filePath(QStringLiteral("Downloads"));
    downloadsStore = downloads.get();
    services.downloadsFolder = std::move(downloads);
  }
};

}  // namespace corvane::launcher::test
