#include "service/payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>
#include <QVariantList>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "service/shown_text.h"

namespace corvane::launcher {

namespace {

DecodeError missingMember(const QString& path) {
  return {QStringLiteral("缺少字段 %1").arg(path)};
}

DecodeError nullMember(const QString& path) {
  return {QStringLiteral("字段 %1 为空").arg(path)};
}

DecodeError wrongType(const QString& path) {
  return {QStringLiteral("字段 %1 的类型不对").arg(path)};
}

DecodeError notAnInteger(const QString& path) {
  return {QStringLiteral("字段 %1 不是整数").arg(path)};
}

DecodeError integerOutOfRange(const QString& path) {
  return {QStringLiteral("字段 %1 超出整数范围").arg(path)};
}

class Members;

// One overload per record: reads its members in declaration order. Declared up front so that the
// value readers below can reach every record, whatever the nesting.
void readMembers(Members& members, UserSummary& record);
void readMembers(Members& members, APIKeySummary& record);
void readMembers(Members& members, LoginResponse& record);
void readMembers(Members& members, AccountStatusResponse& record);
void readMembers(Members& members, UsageSummary& record);
void readMembers(Members& members, PriceSnapshot& record);
void readMembers(Members& members, UsageItem& record);
void readMembers(Members& members, UsageResponse& record);
void readMembers(Members& members, ModelRoute& record);
void readMembers(Members& members, ModelItem& record);
void readMembers(Members& members, ModelCatalogResponse& record);
void readMembers(Members& members, DesktopReleaseResponse& record);

// Each reader takes a value that is neither missing nor null.
std::optional<DecodeError> readValue(const QJsonValue& value, const QString& path, QString& out) {
  if (!value.isString()) return wrongType(path);
  out = value.toString();
  return std::nullopt;
}

std::optional<DecodeError> readValue(const QJsonValue& value, const QString& path, bool& out) {
  if (!value.isBool()) return wrongType(path);
  out = value.toBool();
  return std::nullopt;
}

std::optional<DecodeError> readValue(const QJsonValue& value, const QString& path, double& out) {
  if (!value.isDouble()) return wrongType(path);
  out = value.toDouble();
  return std::nullopt;
}

// The parser keeps a number without a fraction or exponent that fits qint64 as an exact integer;
// anything else arrives as a double, which is taken only when it holds a whole number in range.
std::optional<DecodeError> readValue(const QJsonValue& value, const QString& path, qint64& out) {
  if (!value.isDouble()) return wrongType(path);
  const QVariant number = value.toVariant();
  switch (number.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
      out = number.toLongLong();
      return std::nullopt;
    case QMetaType::ULongLong: {
      const qulonglong unsignedValue = number.toULongLong();
      if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
        return integerOutOfRange(path);
      }
      out = static_cast<qint64>(unsignedValue);
      return std::nullopt;
    }
    default: {
      const double real = value.toDouble();
      if (!std::isfinite(real) || std::trunc(real) != real) return notAnInteger(path);
      // 2^63 is exactly representable; every double below it (and down to -2^63) fits qint64.
      constexpr double kLimit = 9223372036854775808.0;
      if (real < -kLimit || real >= kLimit) return integerOutOfRange(path);
      out = static_cast<qint64>(real);
      return std::nullopt;
    }
  }
}

template <typename Record>
requires requires(Members& members, Record& record) {
  readMembers(members, record);
}
std::optional<DecodeError> readValue(const QJsonValue& value, const QString& path, Record& out);

template <typename Element>
std::optional<DecodeError> readValue(const QJsonValue& value, const QString& path,
                                     std::vector<Element>& out) {
  if (!value.isArray()) return wrongType(path);
  const QJsonArray array = value.toArray();
  std::vector<Element> elements;
  elements.reserve(static_cast<std::size_t>(array.size()));
  for (qsizetype index = 0; index < array.size(); ++index) {
    const QString elementPath = path + u'[' + QString::number(index) + u']';
    Element element;
    if (auto error = readValue(array.at(index), elementPath, element)) return error;
    elements.push_back(std::move(element));
  }
  out = std::move(elements);
  return std::nullopt;
}

// The members of one JSON object, read in turn; after the first failure the rest are skipped and
// `error` names that member.
class Members {
 public:
  Members(QJsonObject object, QString path) : object_(std::move(object)), path_(std::move(path)) {}

  template <typename T>
  void required(QStringView name, T& out) {
    if (error) return;
    const QString path = pathOf(name);
    const QJsonValue value = object_.value(name);
    if (value.isUndefined()) {
      error = missingMember(path);
    } else if (value.isNull()) {
      error = nullMember(path);
    } else {
      error = readValue(value, path, out);
    }
  }

  template <typename T>
  void optional(QStringView name, std::optional<T>& out) {
    if (error) return;
    const QJsonValue value = object_.value(name);
    if (value.isUndefined() || value.isNull()) {
      out.reset();
      return;
    }
    T decoded{};
    error = readValue(value, pathOf(name), decoded);
    if (!error) out = std::move(decoded);
  }

  std::optional<DecodeError> error;

 private:
  [[nodiscard]] QString pathOf(QStringView name) const {
    if (path_.isEmpty()) return name.toString();
    return path_ + u'.' + name.toString();
  }

  QJsonObject object_;
  QString path_;
};

template <typename Record>
requires requires(Members& members, Record& record) {
  readMembers(members, record);
}
std::optional<DecodeError> readValue(const QJsonValue& value, const QString& path, Record& out) {
  if (!value.isObject()) return wrongType(path);
  Members members(value.toObject(), path);
  Record record{};
  readMembers(members, record);
  if (members.error) return members.error;
  out = std::move(record);
  return std::nullopt;
}

void readMembers(Members& members, UserSummary& record) {
  members.optional(u"username", record.username);
  members.required(u"balance", record.balance);
  members.optional(u"balance_cny", record.balance_cny);
}

void readMembers(Members& members, APIKeySummary& record) {
  members.optional(u"key", record.key);
  members.optional(u"group_id", record.group_id);
}

void readMembers(Members& members, LoginResponse& record) {
  members.required(u"access_token", record.access_token);
  members.required(u"user", record.user);
  members.optional(u"api_key", record.api_key);
  members.optional(u"gateway_base_url", record.gateway_base_url);
}

void readMembers(Members& members, AccountStatusResponse& record) {
  members.required(u"account", record.account);
  members.required(u"exists", record.exists);
  members.required(u"action", record.action);
}

void readMembers(Members& members, UsageSummary& record) {
  members.optional(u"total_requests", record.total_requests);
  members.optional(u"total_actual_cost", record.total_actual_cost);
  members.optional(u"total_actual_cost_cny", record.total_actual_cost_cny);
}

void readMembers(Members& members, PriceSnapshot& record) {
  members.optional(u"input_cny_per_million", record.input_cny_per_million);
  members.optional(u"output_cny_per_million", record.output_cny_per_million);
  members.optional(u"rate_multiplier", record.rate_multiplier);
}

void readMembers(Members& members, UsageItem& record) {
  members.optional(u"id", record.id);
  members.optional(u"model", record.model);
  members.optional(u"actual_cost", record.actual_cost);
  members.optional(u"actual_cost_cny", record.actual_cost_cny);
  members.optional(u"created_at", record.created_at);
  members.optional(u"group_name", record.group_name);
  members.optional(u"price_snapshot", record.price_snapshot);
}

void readMembers(Members& members, UsageResponse& record) {
  members.required(u"today", record.today);
  members.required(u"month", record.month);
  members.required(u"items", record.items);
}

void readMembers(Members& members, ModelRoute& record) {
  members.required(u"id", record.id);
  members.optional(u"group_id", record.group_id);
  members.optional(u"group_name", record.group_name);
  members.optional(u"resource_pool", record.resource_pool);
  members.optional(u"official_multiplier", record.official_multiplier);
  members.optional(u"peak_rate_enabled", record.peak_rate_enabled);
  members.optional(u"peak_start", record.peak_start);
  members.optional(u"peak_end", record.peak_end);
  members.optional(u"peak_rate_multiplier", record.peak_rate_multiplier);
  members.optional(u"input_cny_per_million", record.input_cny_per_million);
  members.optional(u"output_cny_per_million", record.output_cny_per_million);
}

void readMembers(Members& members, ModelItem& record) {
  members.required(u"id", record.id);
  members.optional(u"name", record.name);
  members.optional(u"official_multiplier", record.official_multiplier);
  members.optional(u"input_cny_per_million", record.input_cny_per_million);
  members.optional(u"output_cny_per_million", record.output_cny_per_million);
  members.optional(u"routes", record.routes);
}

void readMembers(Members& members, ModelCatalogResponse& record) {
  members.required(u"items", record.items);
}

void readMembers(Members& members, DesktopReleaseResponse& record) {
  members.required(u"version", record.version);
  members.required(u"download_url", record.download_url);
  members.optional(u"sha256", record.sha256);
  members.optional(u"size", record.size);
  members.optional(u"latest_app_version", record.latest_app_version);
}

// The parser only takes an object or an array at the top; a lone scalar is still valid JSON, so
// it is tried inside brackets to tell "not JSON" from "not an object".
bool isJsonScalar(const QByteArray& body) {
  QJsonParseError parseError{};
  const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &parseError);
  return parseError.error == QJsonParseError::NoError && wrapped.isArray() &&
         wrapped.array().size() == 1;
}

template <typename T>
void insertIfPresent(QVariantMap& map, const QString& key, const std::optional<T>& value) {
  if (value) map.insert(key, QVariant::fromValue(*value));
}

// A member the window shows as text: as shownText. Ids, addresses and digests stay as sent.
void insertShownIfPresent(QVariantMap& map, const QString& key,
                          const std::optional<QString>& value) {
  if (value) map.insert(key, shownText(*value));
}

QVariantMap toVariant(const PriceSnapshot& snapshot) {
  QVariantMap map;
  insertIfPresent(map, QStringLiteral("input_cny_per_million"), snapshot.input_cny_per_million);
  insertIfPresent(map, QStringLiteral("output_cny_per_million"), snapshot.output_cny_per_million);
  insertIfPresent(map, QStringLiteral("rate_multiplier"), snapshot.rate_multiplier);
  return map;
}

void combine(std::size_t& seed, std::size_t hash) {
  seed ^= hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashOf(const QString& value) {
  return qHash(value);
}
std::size_t hashOf(qint64 value) {
  return std::hash<qint64>{}(value);
}
std::size_t hashOf(bool value) {
  return std::hash<bool>{}(value);
}
// Equal doubles hash alike: the standard hash maps 0.0 and -0.0 to the same value.
std::size_t hashOf(double value) {
  return std::hash<double>{}(value);
}

// An absent member and a present one hash apart, even when the value is the type's default.
template <typename T>
std::size_t hashOf(const std::optional<T>& value) {
  std::size_t seed = value.has_value() ? 1 : 0;
  if (value) combine(seed, hashOf(*value));
  return seed;
}

}  // namespace

template <typename Record>
std::expected<Record, DecodeError> decodePayload(const QByteArray& body) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    if (isJsonScalar(body))
      return std::unexpected(DecodeError{QStringLiteral("响应不是 JSON 对象")});
    return std::unexpected(DecodeError{QStringLiteral("响应不是有效的 JSON")});
  }
  if (!document.isObject()) {
    return std::unexpected(DecodeError{QStringLiteral("响应不是 JSON 对象")});
  }
  Members members(document.object(), QString());
  Record record{};
  readMembers(members, record);
  if (members.error) return std::unexpected(std::move(*members.error));
  return record;
}

template std::expected<UserSummary, DecodeError> decodePayload<UserSummary>(const QByteArray&);
template std::expected<APIKeySummary, DecodeError> decodePayload<APIKeySummary>(const QByteArray&);
template std::expected<LoginResponse, DecodeError> decodePayload<LoginResponse>(const QByteArray&);
template std::expected<AccountStatusResponse, DecodeError> decodePayload<AccountStatusResponse>(
    const QByteArray&);
template std::expected<UsageSummary, DecodeError> decodePayload<UsageSummary>(const QByteArray&);
template std::expected<PriceSnapshot, DecodeError> decodePayload<PriceSnapshot>(const QByteArray&);
template std::expected<UsageItem, DecodeError> decodePayload<UsageItem>(const QByteArray&);
template std::expected<UsageResponse, DecodeError> decodePayload<UsageResponse>(const QByteArray&);
template std::expected<ModelRoute, DecodeError> decodePayload<ModelRoute>(const QByteArray&);
template std::expected<ModelItem, DecodeError> decodePayload<ModelItem>(const QByteArray&);
template std::expected<ModelCatalogResponse, DecodeError> decodePayload<ModelCatalogResponse>(
    const QByteArray&);
template std::expected<DesktopReleaseResponse, DecodeError> decodePayload<DesktopReleaseResponse>(
    const QByteArray&);

QString UsageItem::stableID() const {
  return QString::number(id.value_or(0)) + u'-' + created_at.value_or(QString());
}

QVariantMap toVariant(const UsageItem& item) {
  QVariantMap map;
  insertIfPresent(map, QStringLiteral("id"), item.id);
  insertShownIfPresent(map, QStringLiteral("model"), item.model);
  insertIfPresent(map, QStringLiteral("actual_cost"), item.actual_cost);
  insertIfPresent(map, QStringLiteral("actual_cost_cny"), item.actual_cost_cny);
  insertShownIfPresent(map, QStringLiteral("created_at"), item.created_at);
  insertShownIfPresent(map, QStringLiteral("group_name"), item.group_name);
  if (item.price_snapshot) {
    map.insert(QStringLiteral("price_snapshot"), toVariant(*item.price_snapshot));
  }
  map.insert(QStringLiteral("stableID"), item.stableID());
  return map;
}

QVariantMap toVariant(const ModelRoute& route) {
  QVariantMap map;
  map.insert(QStringLiteral("id"), route.id);
  insertIfPresent(map, QStringLiteral("group_id"), route.group_id);
  insertShownIfPresent(map, QStringLiteral("group_name"), route.group_name);
  insertShownIfPresent(map, QStringLiteral("resource_pool"), route.resource_pool);
  insertIfPresent(map, QStringLiteral("official_multiplier"), route.official_multiplier);
  insertIfPresent(map, QStringLiteral("peak_rate_enabled"), route.peak_rate_enabled);
  insertShownIfPresent(map, QStringLiteral("peak_start"), route.peak_start);
  insertShownIfPresent(map, QStringLiteral("peak_end"), route.peak_end);
  insertIfPresent(map, QStringLiteral("peak_rate_multiplier"), route.peak_rate_multiplier);
  insertIfPresent(map, QStringLiteral("input_cny_per_million"), route.input_cny_per_million);
  insertIfPresent(map, QStringLiteral("output_cny_per_million"), route.output_cny_per_million);
  return map;
}

QVariantMap toVariant(const ModelItem& item) {
  QVariantMap map;
  map.insert(QStringLiteral("id"), item.id);
  insertShownIfPresent(map, QStringLiteral("name"), item.name);
  insertIfPresent(map, QStringLiteral("official_multiplier"), item.official_multiplier);
  insertIfPresent(map, QStringLiteral("input_cny_per_million"), item.input_cny_per_million);
  insertIfPresent(map, QStringLiteral("output_cny_per_million"), item.output_cny_per_million);
  if (item.routes) {
    QVariantList routes;
    routes.reserve(static_cast<qsizetype>(item.routes->size()));
    for (const ModelRoute& route : *item.routes)
      routes.append(toVariant(route));
    map.insert(QStringLiteral("routes"), routes);
  }
  return map;
}

QVariantMap toVariant(const DesktopReleaseResponse& release) {
  QVariantMap map;
  map.insert(QStringLiteral("version"), shownText(release.version));
  map.insert(QStringLiteral("download_url"), release.download_url);
  insertIfPresent(map, QStringLiteral("sha256"), release.sha256);
  insertIfPresent(map, QStringLiteral("size"), release.size);
  insertShownIfPresent(map, QStringLiteral("latest_app_version"), release.latest_app_version);
  return map;
}

}  // namespace corvane::launcher

std::size_t std::hash<corvane::launcher::ModelRoute>::operator()(
    const corvane::launcher::ModelRoute& route) const noexcept {
  using corvane::launcher::combine;
  using corvane::launcher::hashOf;
  std::size_t seed = 0;
  combine(seed, hashOf(route.id));
  combine(seed, hashOf(route.group_id));
  combine(seed, hashOf(route.group_name));
  combine(seed, hashOf(route.resource_pool));
  combine(seed, hashOf(route.official_multiplier));
  combine(seed, hashOf(route.peak_rate_enabled));
  combine(seed, hashOf(route.peak_start));
  combine(seed, hashOf(route.peak_end));
  combine(seed, hashOf(route.peak_rate_multiplier));
  combine(seed, hashOf(route.input_cny_per_million));
  combine(seed, hashOf(route.output_cny_per_million));
  return seed;
}
