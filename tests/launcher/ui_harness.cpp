/*
 * Turns option maps and calls coming from QML into launcher state objects, files on disk and
 * gateway requests. createViewModel fills a fresh folder first, builds the model on it, and keeps
 * both in a Bench that openedURLs later finds again by the model's pointer. Accounts, faults and
 * recorded requests belong to the single gateway_, so what one model's test sets up there is seen
 * by the others too. Maps bound for the gateway pass through jsonObject, while showStatus and
 * setModeChangedNeedsRestart act on a model directly.
 */
#include "ui_harness.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <cmath>

namespace corvane::launcher {

// The restart notice only a whole switch leaves.
struct CodexSwitchTestAccess {
  static void setModeChangedNeedsRestart(CodexSwitch& codexSwitch, bool value) {
    codexSwitch.setModeChangedNeedsRestart(value);
  }
};

}  // namespace corvane::launcher

namespace corvane::launcher::test {
namespace {

// Creates the parent folders first, because QFile does not, and a bundle's Contents folder is not
// there yet. True only when the file opened and took all the bytes.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An empty version leaves its key out altogether instead of writing an empty string.
QByteArray infoPlist(const QVariant& version) {
  QByteArray entries = "<key>CFBundleName</key><string>Codex</string>";
  if (!version.toString().isEmpty()) {
    entries +=
        "<key>CFBundleShortVersionString</key><string>" + version.toString().toUtf8() + "</string>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         entries + "</dict></plist>\n";
}

// QML hands every number over as a double; devgateway wants whole numbers written as integers.
QJsonValue withIntegers(const QJsonValue& value) {
  if (value.isDouble()) {
    const double number = value.toDouble();
    // 1500.0 becomes 1500, while 0.5 stays a double. The size limit keeps the cast inside qint64,
    // and infinity, which equals its own truncation, is held back by it.
    if (std::trunc(number) == number && std::abs(number) < 9.0e15)
      return QJsonValue(static_cast<qint64>(number));
    return value;
  }
  if (value.isArray()) {
    QJsonArray array;
    for (const QJsonValue& element : value.toArray())
      array.append(withIntegers(element));
    return array;
  }
  if (value.isObject()) {
    QJsonObject object;
    const QJsonObject source = value.toObject();
    for (auto member = source.begin(); member != source.end(); ++member)
      object.insert(member.key(), withIntegers(member.value()));
    return object;
  }
  return value;
}

QJsonObject jsonObject(const QVariantMap& map) {
  return withIntegers(QJsonObject::fromVariantMap(map)).toObject();
}

}  // namespace

// Members are destroyed in reverse order, so the model goes before the platform whose services it
// was given and before the folder.
struct UiHarness::Bench {
  QTemporaryDir folder;
  MemoryPlatform platform;
  std::unique_ptr<LauncherViewModel> model;
};

// The constructor and destructor are defined here because the header only declares Bench, and
// destroying benches_ needs the whole type.
UiHarness::UiHarness(QObject* parent) : QObject(parent) {}

UiHarness::~UiHarness() {
  // State objects go before their platforms and before the gateway.
  for (auto& bench : benches_)
    bench->model.reset();
}

LauncherViewModel* UiHarness::createViewModel(const QVariantMap& options) {
  auto bench = std::make_unique<Bench>();
  const QString root = bench->folder.path();
  const QString codexHome = root + QStringLiteral("/codex-home");
  const QString desktop = root + QStringLiteral("/Codex.app");
  QDir().mkpath(codexHome);
  // Presence of the key decides, not its value: an empty string writes an empty config.toml, an
  // absent key leaves no file.
  if (options.contains(QStringLiteral("codexConfig"))) {
    writeFile(codexHome + QStringLiteral("/config.toml"),
              options.value(QStringLiteral("codexConfig")).toString().toUtf8());
  }
  if (options.contains(QStringLiteral("authJson"))) {
    writeFile(codexHome + QStringLiteral("/auth.json"),
              options.value(QStringLiteral("authJson")).toString().toUtf8());
  }
  // Without this key the path configured below points at a bundle that does not exist, which is
  // how a missing desktop is set up.
  if (options.contains(QStringLiteral("desktopVersion"))) {
    writeFile(desktop + QStringLiteral("/Contents/Info.plist"),
              infoPlist(options.value(QStringLiteral("desktopVersion"))));
  }

  LauncherSettings settings;
  settings.serverBaseURL = gateway_.baseURL();
  // devgateway answers on plain http: a trial build unless told otherwise, so that the loopback
  // gateway it names is accepted.
  settings.isTrial = options.value(QStringLiteral("trial"), true).toBool();
  settings.enableCorvaneSwitching = true;
  settings.trialPhone = options.value(QStringLiteral("trialPhone")).toString();
  settings.trialPassword = options.value(QStringLiteral("trialPassword")).toString();
  settings.configuredCodexHome = codexHome;
  // Codex is the Codex CLI unless a desktop application is configured.
  if (!options.value(QStringLiteral("codexCli")).toBool()) settings.configuredDesktopApp = desktop;
  bench->model = std::make_unique<LauncherViewModel>(settings, bench->platform.services);
  if (options.contains(QStringLiteral("rechargePollMs"))) {
    bench->model->recharges().setRechargePollInterval(
        std::chrono::milliseconds(options.value(QStringLiteral("rechargePollMs")).toInt()));
  }
  LauncherViewModel* model = bench->model.get();
  // An object without a parent returned to QML would otherwise belong to the JavaScript engine,
  // whose garbage collector could delete it while the Bench still owns it.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  benches_.push_back(std::move(bench));
  return model;
}

void UiHarness::seedAccount(const QVariantMap& account) {
  gateway_.seedAccount(jsonObject(account));
}

void UiHarness::addFault(const QVariantMap& rule) {
  gateway_.addFault(jsonObject(rule));
}

void UiHarness::clearFaults() {
  gateway_.clearFaults();
}

void UiHarness::clearRequests() {
  gateway_.clearRequests();
}

int UiHarness::requestCount(const QString& path) {
  return static_cast<int>(gateway_.requestsTo(path).size());
}

QVariantMap UiHarness::call(const QString& method, const QString& path, const QVariant& body) {
  QByteArray bytes;
  // An omitted or null body sends no bytes, whereas an empty map sends {}.
  if (body.isValid() && !body.isNull())
    bytes = QJsonDocument(jsonObject(body.toMap())).toJson(QJsonDocument::Compact);
  const DevGatewayServer::Answer answer = gateway_.call(method.toUtf8(), path, bytes);
  const QJsonDocument document = QJsonDocument::fromJson(answer.body);
  // An answer that does not parse as JSON gives a null document, so its text is returned instead.
  return {{QStringLiteral("status"), answer.status},
          {QStringLiteral("body"),
           document.isNull() ? QVariant(QString::fromUtf8(answer.body)) : document.toVariant()}};
}

QStringList UiHarness::openedURLs(LauncherViewModel* model) const {
  for (const auto& bench : benches_) {
    if (bench->model.get() != model) continue;
    QStringList opened;
    for (const QUrl& url : bench->platform.workspaceStore->openedURLs)
      opened.append(url.toString());
    for (const QString& file : bench->platform.workspaceStore->openedFiles)
      opened.append(QUrl::fromLocalFile(file).toString());
    return opened;
  }
  return {};
}

void UiHarness::showStatus(LauncherViewModel* model, const QString& kind, const QString& text) {
  for (const StatusKind candidate : {StatusKind::Neutral, StatusKind::Progress, StatusKind::Success,
                                     StatusKind::Warning, StatusKind::Error}) {
    if (statusKindName(candidate) == kind) {
      model->statusLine().show(candidate, text);
      return;
    }
  }
  // Ends the process on an unknown kind, so a misspelt name in a test cannot pass unnoticed.
  qFatal("no status kind %s", qPrintable(kind));
}

void UiHarness::setModeChangedNeedsRestart(LauncherViewModel* model, bool value) {
  if (model != nullptr)
    CodexSwitchTestAccess::setModeChangedNeedsRestart(model->codexSwitch(), value);
}

}  // namespace corvane::launcher::test
