// The JSON records the gateway service sends, decoded strictly: a required member must be
// present, not null and of the right type; an optional member may be missing or null; a present
// member of the wrong type fails the whole record; members not listed are ignored; an integer
// needs a number without a fraction, a double takes any number.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <expected>
#include <optional>
#include <vector>

#include "base/launcher_error.h"

namespace corvane::launcher {

struct UserSummary {
  std::optional<QString> username;
  double balance = 0;
  std::optional<double> balance_cny;

  // "balance_cny" when present (even when 0), else "balance".
  [[nodiscard]] double balanceInYuan() const { return balance_cny.value_or(balance); }
};

struct APIKeySummary {
  std::optional<QString> key;
  std::optional<qint64> group_id;
};

struct LoginResponse {
  QString access_token;
  UserSummary user;
  std::optional<APIKeySummary> api_key;
  std::optional<QString> gateway_base_url;
};

struct AccountStatusResponse {
  QString account;
  bool exists = false;
  QString action;
};

struct UsageSummary {
  std::optional<qint64> total_requests;
  std::optional<double> total_actual_cost;
  std::optional<double> total_actual_cost_cny;

  // "total_actual_cost_cny" when present, else "total_actual_cost" when present, else 0.
  [[nodiscard]] double costInYuan() const {
    return total_actual_cost_cny.value_or(total_actual_cost.value_or(0.0));
  }
};

struct PriceSnapshot {
  std::optional<double> input_cny_per_million;
  std::optional<double> output_cny_per_million;
  std::optional<double> rate_multiplier;
};

struct UsageItem {
  std::optional<qint64> id;
  std::optional<QString> model;
  std::optional<double> actual_cost;
  std::optional<double> actual_cost_cny;
  std::optional<QString> created_at;
  std::optional<QString> group_name;
  std::optional<PriceSnapshot> price_snapshot;

  // The decimal id (0 when absent), a hyphen, and "created_at" (empty when absent).
  [[nodiscard]] QString stableID() const;
};

struct UsageResponse {
  UsageSummary today;
  UsageSummary month;
  std::vector<UsageItem> items;
};

struct ModelRoute {
  QString id;
  std::optional<qint64> group_id;
  std::optional<QString> group_name;
  std::optional<QString> resource_pool;
  std::optional<double> official_multiplier;
  std::optional<bool> peak_rate_enabled;
  std::optional<QString> peak_start;
  std::optional<QString> peak_end;
  std::optional<double> peak_rate_multiplier;
  std::optional<double> input_cny_per_million;
  std::optional<double> output_cny_per_million;

  friend bool operator==(const ModelRoute&, const ModelRoute&) = default;
};

struct ModelItem {
  QString id;
  std::optional<QString> name;
  std::optional<double> official_multiplier;
  std::optional<double> input_cny_per_million;
  std::optional<double> output_cny_per_million;
  std::optional<std::vector<ModelRoute>> routes;
};

struct ModelCatalogResponse {
  std::vector<ModelItem> items;
};

struct DesktopReleaseResponse {
  QString version;
  QString download_url;
  std::optional<QString> sha256;
  std::optional<qint64> size;
  std::optional<QString> latest_app_version;
};

// Decodes a whole response body (UTF-8 JSON whose top level is an object) as one record; the
// error ("Corvane.Payload", 1) says why not, in words for the status line.
template <typename Record>
[[nodiscard]] std::expected<Record, LauncherError> decodePayload(const QByteArray& body);

// The records as values for the window: an object per record with the members that are present
// (absent optionals are left out), lists as arrays. Names, versions, times and other text the
// window shows come as shownText; ids, addresses and digests as sent.
[[nodiscard]] QVariantMap toVariant(const UsageItem& item);
[[nodiscard]] QVariantMap toVariant(const ModelItem& item);
[[nodiscard]] QVariantMap toVariant(const ModelRoute& route);
[[nodiscard]] QVariantMap toVariant(const DesktopReleaseResponse& release);

// A record's members for a list of them in the window (UsageItem, ModelItem): their JSON names in
// the order of the record's fields, and the value of the member at `index` of those names as
// toVariant gives it (null when absent or out of range).
template <typename Record>
[[nodiscard]] QList<QByteArray> memberNames();
template <typename Record>
[[nodiscard]] QVariant memberValue(const Record& record, qsizetype index);

}  // namespace corvane::launcher

// std::hash over every member, so that equal routes hash alike.
template <>
struct std::hash<corvane::launcher::ModelRoute> {
  std::size_t operator()(const corvane::launcher::ModelRoute& route) const noexcept;
};
