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

// Marks a text member that the window shows: toVariant gives it as shownText. Ids, addresses and
// digests stay as sent.
struct Shown {};
constexpr Shown kShown;

// Each record's members, written once, in the order they are read: `visit(name, member)`, or
// `visit(name, member, kShown)` for text the window shows. Decoding, toVariant and the hash all
// walk this list; a member of std::optional type may be missing or null, any other is required.
template <typename Record>
struct Fields {
  static constexpr bool kDefined = false;
};

template <>
struct Fields<UserSummary> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"username", record.username, kShown);
    visit(u"balance", record.balance);
    visit(u"balance_cny", record.balance_cny);
  }
};

template <>
struct Fields<APIKeySummary> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"key", record.key);
    visit(u"group_id", record.group_id);
  }
};

template <>
struct Fields<LoginResponse> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"access_token", record.access_token);
    visit(u"user", record.user);
    visit(u"api_key", record.api_key);
    visit(u"gateway_base_url", record.gateway_base_url);
  }
};

template <>
struct Fields<AccountStatusResponse> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"account", record.account);
    visit(u"exists", record.exists);
    visit(u"action", record.action);
  }
};

template <>
struct Fields<UsageSummary> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"total_requests", record.total_requests);
    visit(u"total_actual_cost", record.total_actual_cost);
    visit(u"total_actual_cost_cny", record.total_actual_cost_cny);
  }
};

template <>
struct Fields<PriceSnapshot> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"input_cny_per_million", record.input_cny_per_million);
    visit(u"output_cny_per_million", record.output_cny_per_million);
    visit(u"rate_multiplier", record.rate_multiplier);
  }
};

template <>
struct Fields<UsageItem> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"id", record.id);
    visit(u"model", record.model, kShown);
    visit(u"actual_cost", record.actual_cost);
    visit(u"actual_cost_cny", record.actual_cost_cny);
    visit(u"created_at", record.created_at, kShown);
    visit(u"group_name", record.group_name, kShown);
    visit(u"price_snapshot", record.price_snapshot);
  }
};

template <>
struct Fields<UsageResponse> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"today", record.today);
    visit(u"month", record.month);
    visit(u"items", record.items);
  }
};

template <>
struct Fields<ModelRoute> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"id", record.id);
    visit(u"group_id", record.group_id);
    visit(u"group_name", record.group_name, kShown);
    visit(u"resource_pool", record.resource_pool, kShown);
    visit(u"official_multiplier", record.official_multiplier);
    visit(u"peak_rate_enabled", record.peak_rate_enabled);
    visit(u"peak_start", record.peak_start, kShown);
    visit(u"peak_end", record.peak_end, kShown);
    visit(u"peak_rate_multiplier", record.peak_rate_multiplier);
    visit(u"input_cny_per_million", record.input_cny_per_million);
    visit(u"output_cny_per_million", record.output_cny_per_million);
  }
};

template <>
struct Fields<ModelItem> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"id", record.id);
    visit(u"name", record.name, kShown);
    visit(u"official_multiplier", record.official_multiplier);
    visit(u"input_cny_per_million", record.input_cny_per_million);
    visit(u"output_cny_per_million", record.output_cny_per_million);
    visit(u"routes", record.routes);
  }
};

template <>
struct Fields<ModelCatalogResponse> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) { visit(u"items", record.items); }
};

template <>
struct Fields<DesktopReleaseResponse> {
  static constexpr bool kDefined = true;
  static void each(auto& record, auto&& visit) {
    visit(u"version", record.version, kShown);
    visit(u"download_url", record.download_url);
    visit(u"sha256", record.sha256);
    visit(u"size", record.size);
    visit(u"latest_app_version", record.latest_app_version, kShown);
  }
};

template <typename Record>
concept Payload = Fields<Record>::kDefined;

// Why a body did not decode, in words for the status line.
LauncherError decodeError(const QString& description) {
  return {QStringLiteral("Corvane.Payload"), 1, description};
}

LauncherError missingMember(const QString& path) {
  return decodeError(QStringLiteral("缺少字段 %1").arg(path));
}

LauncherError nullMember(const QString& path) {
  return decodeError(QStringLiteral("字段 %1 为空").arg(path));
}

LauncherError wrongType(const QString& path) {
  return decodeError(QStringLiteral("字段 %1 的类型不对").arg(path));
}

LauncherError notAnInteger(const QString& path) {
  return decodeError(QStringLiteral("字段 %1 不是整数").arg(path));
}

LauncherError integerOutOfRange(const QString& path) {
  return decodeError(QStringLiteral("字段 %1 超出整数范围").arg(path));
}

class Members;

// Each reader takes a value that is neither missing nor null.
std::optional<LauncherError> readValue(const QJsonValue& value, const QString& path, QString& out) {
  if (!value.isString()) return wrongType(path);
  out = value.toString();
  return std::nullopt;
}

std::optional<LauncherError> readValue(const QJsonValue& value, const QString& path, bool& out) {
  if (!value.isBool()) return wrongType(path);
  out = value.toBool();
  return std::nullopt;
}

std::optional<LauncherError> readValue(const QJsonValue& value, const QString& path, double& out) {
  if (!value.isDouble()) return wrongType(path);
  out = value.toDouble();
  return std::nullopt;
}

// The parser keeps a number without a fraction or exponent that fits qint64 as an exact integer;
// anything else arrives as a double, which is taken only when it holds a whole number in range.
std::optional<LauncherError> readValue(const QJsonValue& value, const QString& path, qint64& out) {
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

template <Payload Record>
std::optional<LauncherError> readValue(const QJsonValue& value, const QString& path, Record& out);

template <typename Element>
std::optional<LauncherError> readValue(const QJsonValue& value, const QString& path,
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

  // A member of std::optional type is optional, any other required.
  template <typename T>
  void read(QStringView name, std::optional<T>& out) {
    optional(name, out);
  }
  template <typename T>
  void read(QStringView name, T& out) {
    required(name, out);
  }

  std::optional<LauncherError> error;

 private:
  [[nodiscard]] QString pathOf(QStringView name) const {
    if (path_.isEmpty()) return name.toString();
    return path_ + u'.' + name.toString();
  }

  QJsonObject object_;
  QString path_;
};

// A record's members, as its Fields list them.
template <Payload Record>
void readMembers(Members& members, Record& record) {
  Fields<Record>::each(
      record, [&members](QStringView name, auto& member, auto...) { members.read(name, member); });
}

template <Payload Record>
std::optional<LauncherError> readValue(const QJsonValue& value, const QString& path, Record& out) {
  if (!value.isObject()) return wrongType(path);
  Members members(value.toObject(), path);
  Record record{};
  readMembers(members, record);
  if (members.error) return members.error;
  out = std::move(record);
  return std::nullopt;
}

// The parser only takes an object or an array at the top; a lone scalar is still valid JSON, so
// it is tried inside brackets to tell "not JSON" from "not an object".
bool isJsonScalar(const QByteArray& body) {
  QJsonParseError parseError{};
  const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']', &parseError);
  return parseError.error == QJsonParseError::NoError && wrapped.isArray() &&
         wrapped.array().size() == 1;
}

template <Payload Record>
QVariantMap variantOf(const Record& record);

// A member's value for the window: records as objects, lists as arrays, the rest as they are.
template <typename T>
QVariant valueOf(const T& value) {
  if constexpr (Payload<T>) {
    return variantOf(value);
  } else {
    return QVariant::fromValue(value);
  }
}

template <typename Element>
QVariant valueOf(const std::vector<Element>& values) {
  QVariantList list;
  list.reserve(static_cast<qsizetype>(values.size()));
  for (const Element& value : values)
    list.append(valueOf(value));
  return list;
}

// Writes the members that are present (absent optionals are left out); text the window shows as
// shownText.
struct VariantWriter {
  QVariantMap& map;

  template <typename T>
  void operator()(QStringView name, const T& value) const {
    map.insert(name.toString(), valueOf(value));
  }
  template <typename T>
  void operator()(QStringView name, const std::optional<T>& value) const {
    if (value) (*this)(name, *value);
  }
  void operator()(QStringView name, const QString& value, Shown) const {
    map.insert(name.toString(), shownText(value));
  }
  void operator()(QStringView name, const std::optional<QString>& value, Shown) const {
    if (value) (*this)(name, *value, kShown);
  }
};

template <Payload Record>
QVariantMap variantOf(const Record& record) {
  QVariantMap map;
  Fields<Record>::each(record, VariantWriter{map});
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
std::expected<Record, LauncherError> decodePayload(const QByteArray& body) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    if (isJsonScalar(body))
      return std::unexpected(decodeError(QStringLiteral("响应不是 JSON 对象")));
    return std::unexpected(decodeError(QStringLiteral("响应不是有效的 JSON")));
  }
  if (!document.isObject()) {
    return std::unexpected(decodeError(QStringLiteral("响应不是 JSON 对象")));
  }
  Members members(document.object(), QString());
  Record record{};
  readMembers(members, record);
  if (members.error) return std::unexpected(std::move(*members.error));
  return record;
}

template std::expected<UserSummary, LauncherError> decodePayload<UserSummary>(const QByteArray&);
template std::expected<APIKeySummary, LauncherError> decodePayload<APIKeySummary>(
    const QByteArray&);
template std::expected<LoginResponse, LauncherError> decodePayload<LoginResponse>(
    const QByteArray&);
template std::expected<AccountStatusResponse, LauncherError> decodePayload<AccountStatusResponse>(
    const QByteArray&);
template std::expected<UsageSummary, LauncherError> decodePayload<UsageSummary>(const QByteArray&);
template std::expected<PriceSnapshot, LauncherError> decodePayload<PriceSnapshot>(
    const QByteArray&);
template std::expected<UsageItem, LauncherError> decodePayload<UsageItem>(const QByteArray&);
template std::expected<UsageResponse, LauncherError> decodePayload<UsageResponse>(
    const QByteArray&);
template std::expected<ModelRoute, LauncherError> decodePayload<ModelRoute>(const QByteArray&);
template std::expected<ModelItem, LauncherError> decodePayload<ModelItem>(const QByteArray&);
template std::expected<ModelCatalogResponse, LauncherError> decodePayload<ModelCatalogResponse>(
    const QByteArray&);
template std::expected<DesktopReleaseResponse, LauncherError> decodePayload<DesktopReleaseResponse>(
    const QByteArray&);

QString UsageItem::stableID() const {
  return QString::number(id.value_or(0)) + u'-' + created_at.value_or(QString());
}

QVariantMap toVariant(const UsageItem& item) {
  QVariantMap map = variantOf(item);
  map.insert(QStringLiteral("stableID"), item.stableID());
  return map;
}

QVariantMap toVariant(const ModelRoute& route) {
  return variantOf(route);
}

QVariantMap toVariant(const ModelItem& item) {
  return variantOf(item);
}

QVariantMap toVariant(const DesktopReleaseResponse& release) {
  return variantOf(release);
}

template <typename Record>
QList<QByteArray> memberNames() {
  QList<QByteArray> names;
  const Record blank{};
  Fields<Record>::each(
      blank, [&names](QStringView name, const auto&, auto...) { names.append(name.toUtf8()); });
  return names;
}

template <typename Record>
QVariant memberValue(const Record& record, qsizetype index) {
  // The writer of toVariant, on the one member asked for.
  QVariantMap one;
  qsizetype at = 0;
  Fields<Record>::each(record, [&](QStringView name, const auto& member, auto... shown) {
    if (at++ == index) VariantWriter{one}(name, member, shown...);
  });
  return one.isEmpty() ? QVariant() : one.first();
}

template QList<QByteArray> memberNames<UsageItem>();
template QList<QByteArray> memberNames<ModelItem>();
template QVariant memberValue<UsageItem>(const UsageItem&, qsizetype);
template QVariant memberValue<ModelItem>(const ModelItem&, qsizetype);

}  // namespace corvane::launcher

std::size_t std::hash<corvane::launcher::ModelRoute>::operator()(
    const corvane::launcher::ModelRoute& route) const noexcept {
  using corvane::launcher::combine;
  using corvane::launcher::hashOf;
  std::size_t seed = 0;
  corvane::launcher::Fields<corvane::launcher::ModelRoute>::each(
      route, [&seed](QStringView, const auto& member, auto...) { combine(seed, hashOf(member)); });
  return seed;
}
