/*
 * Answers questions about the login and line in a Codex home by reading auth.json, config.toml and
 * .env; it writes nothing. loginKindOf sorts the login into one kind, and both the description for
 * the user and the account check build on it, so they follow the same rules. The configuration is
 * matched as plain text, not parsed as TOML. The functions that take a home read the disk again on
 * each call.
 */
#include "codex_login.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>

namespace corvane::launcher {
namespace {

// These are compared character for character, spacing included, so they must stay equal to the
// text found in config.toml.
const QString kProviderLine = QStringLiteral("model_provider = \"corvane\"");
const QString kRequiresAuthLine = QStringLiteral("requires_openai_auth = true");
const QString kProviderBlockStart = QStringLiteral("# >>> corvane provider managed start");
const QString kProviderBlockEnd = QStringLiteral("# <<< corvane provider managed end");

// A file that is missing or can't be opened reads as empty, which the callers treat like a home
// without that file.
QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Which rule of the login table decides, for both the description and the account question.
enum class LoginKind { NoneFound, GatewayManaged, ChatGPT, ApiKey, Other };

// The first matching rule wins, so the order matters: the managed mark, then signs of a ChatGPT
// account, then keys. A login with mode "apikey" but non-empty tokens is therefore ChatGPT.
// Without `gatewayKey`, an unmarked gateway key counts as ApiKey.
LoginKind loginKindOf(const QByteArray& authJson,
                      const std::optional<QString>& gatewayKey = std::nullopt) {
  const QJsonDocument document = QJsonDocument::fromJson(authJson);
  if (!document.isObject()) return LoginKind::NoneFound;
  const QJsonObject auth = document.object();
  if (!auth.isEmpty() && auth.value(QStringLiteral("corvane_managed")).toBool(false) &&
      auth.value(QStringLiteral("corvane_managed")).isBool()) {
    return LoginKind::GatewayManaged;
  }
  const QJsonValue mode = auth.value(QStringLiteral("auth_mode"));
  const QString lowerMode = mode.isString() ? mode.toString().toLower() : QString();
  if (lowerMode.contains(QStringLiteral("chatgpt"))) return LoginKind::ChatGPT;
  const QJsonValue tokens = auth.value(QStringLiteral("tokens"));
  if (tokens.isObject() && !tokens.toObject().isEmpty()) return LoginKind::ChatGPT;
  const QJsonValue key = auth.value(QStringLiteral("OPENAI_API_KEY"));
  const QString keyText = key.isString() ? key.toString() : QString();
  // Must come before the ApiKey rule, which would otherwise claim the same key. The empty check
  // keeps a login without a key from matching an empty gateway key.
  if (!keyText.isEmpty() && gatewayKey && keyText == *gatewayKey) return LoginKind::GatewayManaged;
  if (lowerMode == QStringLiteral("apikey") || !keyText.isEmpty()) return LoginKind::ApiKey;
  return LoginKind::Other;
}

// Codex can start logged in with this login: it holds a key.
bool holdsKey(const QByteArray& authJson) {
  // Unreadable JSON gives an empty object here, and so no key.
  const QJsonValue key =
      QJsonDocument::fromJson(authJson).object().value(QStringLiteral("OPENAI_API_KEY"));
  return key.isString() && !key.toString().isEmpty();
}

}  // namespace

NativeAuthState nativeAuthStateOf(const QByteArray& authJson,
                                  const std::optional<QString>& gatewayKey) {
  switch (loginKindOf(authJson, gatewayKey)) {
    case LoginKind::GatewayManaged:
      return {false, QStringLiteral("未检测到 ChatGPT 账号，正在使用 Corvane 线路")};
    case LoginKind::ChatGPT:
      return {true, QStringLiteral("已登录 ChatGPT 账号，切换线路不会影响它")};
    case LoginKind::ApiKey:
      // The kind alone doesn't prove there is a key, since mode "apikey" is enough for it;
      // holdsKey looks for the key itself.
      return {false, QStringLiteral("当前是 API Key 登录，不是账号登录"), holdsKey(authJson)};
    case LoginKind::NoneFound:
    case LoginKind::Other:
      break;
  }
  return {false, QStringLiteral("未检测到 ChatGPT 账号，适合使用 Corvane 线路")};
}

bool configSelectsGateway(const QString& configText) {
  return configText.contains(kProviderLine);
}

QString readCodexConfigText(const QString& home) {
  return QString::fromUtf8(readWhole(home + QStringLiteral("/config.toml")));
}

bool chatGPTAccountOnDisk(const QString& home) {
  // No gateway key is needed: it only decides between GatewayManaged and ApiKey, and neither is an
  // account.
  return loginKindOf(readWhole(home + QStringLiteral("/auth.json"))) == LoginKind::ChatGPT;
}

bool lineDisagreesWithAccount(const QString& home) {
  const QString config = readCodexConfigText(home);
  if (!configSelectsGateway(config)) return false;
  // True when exactly one of the two holds: the line requires OpenAI login but no account is
  // there, or an account is there and the line is missing.
  return config.contains(kRequiresAuthLine) != chatGPTAccountOnDisk(home);
}

bool gatewayKeyOnDiskIs(const QString& home, const QString& key) {
  // Without this, an empty assignment in .env would match an empty key.
  if (key.isEmpty()) return false;
  // An older helper also wrote the key into our provider block, which Codex ignores while
  // env_key is set: a home still holding that copy is configured again, which takes it out.
  bool insideOurBlock = false;
  // The marker comments switch the flag on and off, so a token line outside the managed block has
  // no effect on the answer.
  for (const QString& raw : readCodexConfigText(home).split(u'\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith(kProviderBlockStart)) {
      insideOurBlock = true;
    } else if (line.startsWith(kProviderBlockEnd)) {
      insideOurBlock = false;
    } else if (insideOurBlock && line.startsWith(QStringLiteral("experimental_bearer_token"))) {
      return false;
    }
  }
  // The key Codex sends is the one CODEX_HOME/.env gives its env_key variable.
  QStringList found;
  QFile env(home + QStringLiteral("/.env"));
  if (env.open(QIODevice::ReadOnly)) {
    const QString envVariable = QStringLiteral("CORVANE_API_KEY");
    for (const QByteArray& raw : env.readAll().split('\n')) {
      QString line = QString::fromUtf8(raw).trimmed();
      if (line.startsWith(QStringLiteral("export "))) line = line.sliced(7).trimmed();
      const qsizetype equals = line.indexOf(u'=');
      // Skips lines with no "=" or nothing before it, and every other variable. `export
      // CORVANE_API_KEY="abc"` passes and yields abc once the quotes are removed below.
      if (equals <= 0 || line.first(equals).trimmed() != envVariable) continue;
      QString value = line.sliced(equals + 1).trimmed();
      // The size test stops a lone quote character from counting as both the opening and the
      // closing one.
      if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
          value.back() == value.front()) {
        value = value.sliced(1, value.size() - 2);
      }
      found.append(value);
    }
  }
  // Every assignment has to carry the key, so the answer doesn't depend on which of several wins.
  // The empty check is needed because all_of is true for an empty list.
  return !found.isEmpty() && std::ranges::all_of(found, [&](const QString& k) { return k == key; });
}

}  // namespace corvane::launcher
