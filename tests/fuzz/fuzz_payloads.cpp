// Every record decoder on every input. A body that decodes is decoded again after a round trip
// through Qt's JSON writer and gives the same record (equal routes hashing alike); a body that
// does not gives the same reason again.
#include <QJsonDocument>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "fuzz_check.h"
#include "service/payloads.h"

namespace {

using namespace corvane::launcher;

// An absent value becomes an invalid QVariant, which keeps it apart from a present zero or empty
// string.
template <typename T>
QVariant optional(const std::optional<T>& value) {
  return value ? QVariant::fromValue(*value) : QVariant();
}

// Declared ahead because some view overloads call it, while its own body needs the view overloads.
template <typename T>
QVariant list(const std::vector<T>& items);

// The view overloads turn a record into a QVariant, so that check can compare two records of any
// type here with one ==. Fields are told apart by position alone, and a field left out of a view
// is not compared.
QVariant view(const UserSummary& r) {
  return QVariantList{optional(r.username), r.balance, optional(r.balance_cny)};
}
QVariant view(const APIKeySummary& r) {
  return QVariantList{optional(r.key), optional(r.group_id)};
}
QVariant view(const LoginResponse& r) {
  return QVariantList{r.access_token, view(r.user), r.api_key ? view(*r.api_key) : QVariant(),
                      optional(r.gateway_base_url)};
}
QVariant view(const AccountStatusResponse& r) {
  return QVariantList{r.account, r.exists, r.action};
}
QVariant view(const UsageSummary& r) {
  return QVariantList{optional(r.total_requests), optional(r.total_actual_cost),
                      optional(r.total_actual_cost_cny)};
}
QVariant view(const PriceSnapshot& r) {
  return QVariantList{optional(r.input_cny_per_million), optional(r.output_cny_per_million),
                      optional(r.rate_multiplier)};
}
QVariant view(const UsageItem& r) {
  return toVariant(r);
}
QVariant view(const UsageResponse& r) {
  return QVariantList{view(r.today), view(r.month), list(r.items)};
}
QVariant view(const ModelRoute& r) {
  return toVariant(r);
}
QVariant view(const ModelItem& r) {
  return toVariant(r);
}
QVariant view(const ModelCatalogResponse& r) {
  return list(r.items);
}
QVariant view(const DesktopReleaseResponse& r) {
  return toVariant(r);
}

// Stands after the view overloads, since ordinary lookup from a template finds only what is
// declared before it. A nested list is appended as one element because view returns a QVariant.
template <typename T>
QVariant list(const std::vector<T>& items) {
  QVariantList out;
  for (const T& item : items)
    out.append(view(item));
  return out;
}

// Equal routes must hash alike, or a hashed container could miss a key it holds.
void same_routes(const ModelRoute& a, const ModelRoute& b) {
  FUZZ_CHECK(a == b);
  FUZZ_CHECK(std::hash<ModelRoute>{}(a) == std::hash<ModelRoute>{}(b));
}

// Sizes and the presence of routes are compared before anything is indexed or dereferenced on the
// `b` side. Items without routes on both sides are skipped.
void same_routes(const ModelCatalogResponse& a, const ModelCatalogResponse& b) {
  FUZZ_CHECK(a.items.size() == b.items.size());
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const auto& routes = a.items[i].routes;
    FUZZ_CHECK(routes.has_value() == b.items[i].routes.has_value());
    if (!routes) continue;
    FUZZ_CHECK(routes->size() == b.items[i].routes->size());
    for (std::size_t j = 0; j < routes->size(); ++j)
      same_routes((*routes)[j], (*b.items[i].routes)[j]);
  }
}

// Takes the record types that have no overload above; for those two the plain functions win over
// this template.
template <typename Record>
void same_routes(const Record&, const Record&) {}

// `rewritten` is used only when `parsed` is true. Otherwise the body is still decoded and viewed
// once, which exercises the decoder on broken input.
template <typename Record>
void check(const QByteArray& body, const QByteArray& rewritten, bool parsed) {
  const auto first = decodePayload<Record>(body);
  if (first) (void)view(*first);
  if (!parsed) return;
  const auto second = decodePayload<Record>(rewritten);
  // Both decodes must agree on success before either error or value is read from `second`.
  FUZZ_CHECK(first.has_value() == second.has_value());
  if (!first) {
    FUZZ_CHECK(first.error().message == second.error().message);
    return;
  }
  FUZZ_CHECK(view(*first) == view(*second));
  same_routes(*first, *second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  // Only objects take the round trip: the body [1] is valid JSON, yet each decoder sees it just
  // once.
  const bool parsed = error.error == QJsonParseError::NoError && document.isObject();
  const QByteArray rewritten = parsed ? document.toJson(QJsonDocument::Compact) : QByteArray();
  // The input does not say which record it holds, so every decoder gets the same bytes and its
  // failure path is tested as well.
  check<UserSummary>(body, rewritten, parsed);
  check<APIKeySummary>(body, rewritten, parsed);
  check<LoginResponse>(body, rewritten, parsed);
  check<AccountStatusResponse>(body, rewritten, parsed);
  check<UsageSummary>(body, rewritten, parsed);
  check<PriceSnapshot>(body, rewritten, parsed);
  check<UsageItem>(body, rewritten, parsed);
  check<UsageResponse>(body, rewritten, parsed);
  check<ModelRoute>(body, rewritten, parsed);
  check<ModelItem>(body, rewritten, parsed);
  check<ModelCatalogResponse>(body, rewritten, parsed);
  check<DesktopReleaseResponse>(body, rewritten, parsed);
  return 0;
}
