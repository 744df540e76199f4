// In-memory stand-ins for the platform services that keep state, for tests of the state object.
#pragma once

#include <QMap>
#include <QPair>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <mutex>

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

// Running applications in memory: each quits (leaves the list) or stays as it is told, and every
// request is logged. Safe from any thread, as the process control calls it from workers. Opening
// an application is logged and answered with the error given to setOpenError().
class MemoryRunningApplications final : public RunningApplications {
 public:
  struct Application {
    std::optional<QString> bundlePath;
    std::optional<QString> localizedName;
    std::optional<QString> bundleIdentifier;
    bool refusesRequest = false;  // the polite request cannot be passed on
    bool quitsWhenAsked = true;   // an accepted polite request ends it
    bool quitsWhenForced = true;
  };
  struct Opened {
    QString bundlePath;
    QProcessEnvironment environment;
  };

  void add(Application application) {
    const std::scoped_lock lock(state_->mutex);
    state_->running.emplace_back(state_->nextID++, std::move(application));
  }
  // "terminate <bundle path>", "force <bundle path>" and "activate <bundle path>", in the order
  // they came.
  QStringList requests() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->requests;
  }
  std::vector<Opened> opened() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->opened;
  }
  void setOpenError(std::optional<QString> error) {
    const std::scoped_lock lock(state_->mutex);
    state_->openError = std::move(error);
  }

  std::vector<RunningApplication> applications() const override {
    const std::scoped_lock lock(state_->mutex);
    std::vector<RunningApplication> list;
    for (const auto& [id, application] : state_->running) {
      list.push_back({application.bundlePath, application.localizedName,
                      application.bundleIdentifier,
                      [state = state_, id] { return state->request(id, false); },
                      [state = state_, id] { state->request(id, true); },
                      [state = state_, id] { return state->activate(id); }});
    }
    return list;
  }
  void openApplication(const QString& bundlePath, const QProcessEnvironment& environment,
                       OpenDone done) override {
    std::optional<LauncherError> error;
    {
      const std::scoped_lock lock(state_->mutex);
      state_->opened.push_back({bundlePath, environment});
      if (state_->openError)
        error = LauncherError{QStringLiteral("Corvane.Launch"), 2, *state_->openError};
    }
    done(error);
  }

 private:
  struct State {
    std::mutex mutex;
    int nextID = 0;
    std::vector<std::pair<int, Application>> running;
    QStringList requests;
    std::vector<Opened> opened;
    std::optional<QString> openError;

    bool request(int id, bool forced) {
      const std::scoped_lock lock(mutex);
      const auto found = std::ranges::find(running, id, &std::pair<int, Application>::first);
      if (found == running.end()) return false;
      const Application& application = found->second;
      requests.append((forced ? QStringLiteral("force ") : QStringLiteral("terminate ")) +
                      application.bundlePath.value_or(QString()));
      if (!forced && application.refusesRequest) return false;
      if (forced ? application.quitsWhenForced : application.quitsWhenAsked) running.erase(found);
      return true;
    }

    bool activate(int id) {
      const std::scoped_lock lock(mutex);
      const auto found = std::ranges::find(running, id, &std::pair<int, Application>::first);
      if (found == running.end()) return false;
      requests.append(QStringLiteral("activate ") + found->second.bundlePath.value_or(QString()));
      return true;
    }
  };
  // Shared with the records, which may outlive a listing.
  std::shared_ptr<State> state_ = std::make_shared<State>();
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
  MemoryRunningApplications* applicationsStore = nullptr;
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
    auto applications = std::make_shared<MemoryRunningApplications>();
    applicationsStore = applications.get();
    services.runningApplications = std::move(applications);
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
