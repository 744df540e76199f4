// Decoding the gateway's records, their values for the window, and the message of an error body.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "service/error_message.h"
#include "service/payloads.h"
#include "service/shown_text.h"

using namespace corvane::launcher;
using namespace Qt::StringLiterals;

namespace {

// Decodes the body as the record named in the template argument and keeps only the outcome:
// nullopt when it decodes, otherwise the error's message. The overload below picks the type from a
// name at run time.
template <typename Record>
std::optional<QString> failureOf(const QByteArray& body) {
  const auto result = decodePayload<Record>(body);
  if (result) return std::nullopt;
  return result.error().message;
}

// Decodes `body` as the record called `record`; the description of the failure, if any.
std::optional<QString> failureOf(const QString& record, const QByteArray& body) {
  // Test rows carry the record as text, so this chain turns the name into a type. "user" and
  // "api_key" decode records that otherwise sit inside a login, which makes their field paths
  // start at the record itself.
  if (record == u"login") return failureOf<LoginResponse>(body);
  if (record == u"account") return failureOf<AccountStatusResponse>(body);
  if (record == u"user") return failureOf<UserSummary>(body);
  if (record == u"api_key") return failureOf<APIKeySummary>(body);
  if (record == u"usage") return failureOf<UsageResponse>(body);
  if (record == u"catalog") return failureOf<ModelCatalogResponse>(body);
  if (record == u"release") return failureOf<DesktopReleaseResponse>(body);
  // A misspelt name must not return nullopt, because that means "decoded" and a row expecting
  // success would pass without testing anything.
  return u"no such record in the test: "_s + record;
}

// The record called `record` decoded from `body`, as the window sees it.
std::optional<QVariantMap> variantOf(const QString& record, const QByteArray& body) {
  // Generic because each decodePayload call returns a different result type; the record's type
  // then picks the toVariant overload.
  auto mapOf = [](const auto& result) -> std::optional<QVariantMap> {
    if (!result) return std::nullopt;
    return toVariant(*result);
  };
  if (record == u"usage_item") return mapOf(decodePayload<UsageItem>(body));
  if (record == u"model_item") return mapOf(decodePayload<ModelItem>(body));
  if (record == u"model_route") return mapOf(decodePayload<ModelRoute>(body));
  if (record == u"release") return mapOf(decodePayload<DesktopReleaseResponse>(body));
  // An unknown name looks the same as a failed decode here. Callers check for a value before using
  // the map, so either one fails the row.
  return std::nullopt;
}

// The members present after decoding, as the window sees them.
std::optional<QStringList> presentMembers(const QString& record, const QByteArray& body) {
  // Lists only the top-level keys: a nested record such as price_snapshot counts as one member,
  // whatever it holds.
  const std::optional<QVariantMap> map = variantOf(record, body);
  if (!map) return std::nullopt;
  QStringList keys = map->keys();
  keys.sort();
  return keys;
}

// Takes its list by value, so a row can name the members in the record's own order and still
// compare equal to the sorted keys.
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

// A route with all eleven members set to non-null values. The hash rows below replace one member
// at a time, so each replacement has to differ from the value here, for example group_id 4 against
// 3.
constexpr auto kFullRoute = R"({
  "id": "route-sh-1", "group_id": 3, "group_name": "上海优选", "resource_pool": "pool-a",
  "official_multiplier": 1.0, "peak_rate_enabled": true, "peak_start": "09:00",
  "peak_end": "18:00", "peak_rate_multiplier": 1.5, "input_cny_per_million": 2.5,
  "output_cny_per_million": 10.0
})";

}  // namespace

// Most tests come in pairs: Qt Test runs the `_data` function first to fill the table, then calls
// the function of the same name once per row. Bodies go through decodePayload, and the checks look
// at the record, its toVariant map or the error message. Slots named like a free function hide it,
// hence the qualified calls inside them.
class PayloadsTest : public QObject {
  Q_OBJECT

 private slots:
  // Decodes a complete login response from the fixtures folder. The folder is a string literal
  // macro, joined to the file name at compile time.
  void loginFixture() {
    QFile file(QStringLiteral(CORVANE_LAUNCHER_FIXTURES_DIR "/payloads/login_response.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const auto login = decodePayload<LoginResponse>(file.readAll());
    // error() is read only when there is no value; the description may be evaluated even when the
    // check passes, so the condition has to be repeated inside it.
    QVERIFY2(login.has_value(), qPrintable(login ? QString() : login.error().message));

    // Only the start of the token is compared, enough to show that the member was read from the
    // file.
    QVERIFY(login->access_token.startsWith(u"eyZukPedSvDBXvT2WtXs"));
    QCOMPARE(login->user.username, std::optional(u"林晓"_s));
    QCOMPARE(login->user.balance, 12.5);
    QCOMPARE(login->user.balance_cny, std::optional(88.75));
    // With both amounts present, the yuan balance is balance_cny (88.75) and not balance (12.5).
    QCOMPARE(login->user.balanceInYuan(), 88.75);
    // QVERIFY returns from the test on failure, so the lines below dereference api_key only when
    // it is there.
    QVERIFY(login->api_key.has_value());
    QCOMPARE(login->api_key->key, std::optional(u"sk-corv-4f1c2a9be03d47c8a1e65b7d90f3c2e1"_s));
    QCOMPARE(login->api_key->group_id, std::optional<qint64>(3));
    QCOMPARE(login->gateway_base_url, std::optional(u"https://gateway.corvane.example/v1"_s));
  }

  // An empty `failure` means the body decodes.
  void decodeOutcome_data() {
    // Each row must stream its values in the order and with the types of these columns.
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");

    // A null QString, equal to what decodeOutcome substitutes when there is no failure.
    const QString decodes;
    auto row = [](const char* name, const char* record, const char* body, const QString& failure) {
      QTest::newRow(name) << QString::fromLatin1(record) << QByteArray(body) << failure;
    };

    // The body as a whole.
    row("not JSON", "login", R"({"access_token": )", u"响应不是有效的 JSON"_s);
    // An empty body is reported as invalid JSON, not as an object whose fields are missing.
    row("empty body", "login", "", u"响应不是有效的 JSON"_s);
    row("HTML error page", "login", "<html>502 Bad Gateway</html>", u"响应不是有效的 JSON"_s);
    // From here the JSON is valid but its top level is not an object, which has a message of its
    // own. An array is refused even if its only element would be a good record.
    row("top-level array", "login", R"([{"access_token": "t"}])", u"响应不是 JSON 对象"_s);
    row("top-level string", "login", R"("ok")", u"响应不是 JSON 对象"_s);
    row("top-level null", "login", "null", u"响应不是 JSON 对象"_s);

    // LoginResponse and the records inside it.
    row("login minimal", "login", R"({"access_token": "t", "user": {"balance": 0}})", decodes);
    // For an optional member null means the same as missing, both at the top level and inside
    // user.
    row("login optionals null", "login",
        R"({"access_token": "t", "user": {"balance": 1, "username": null, "balance_cny": null},
            "api_key": null, "gateway_base_url": null})",
        decodes);
    // Members the record does not know are ignored whatever their type, so the service can add
    // fields without breaking the decoder.
    row("login unknown members of any type", "login",
        R"({"access_token": "t", "user": {"balance": 1, "id": "u-1", "vip": {}},
            "token_type": 7, "extra": [null]})",
        decodes);
    // A required member fails in three distinct ways, each with its own text: missing, null, and
    // of the wrong type. This row and the next two show them for the same field.
    row("login access_token missing", "login", R"({"user": {"balance": 0}})",
        u"缺少字段 access_token"_s);
    row("login access_token null", "login", R"({"access_token": null, "user": {"balance": 0}})",
        u"字段 access_token 为空"_s);
    row("login access_token number", "login", R"({"access_token": 12, "user": {"balance": 0}})",
        u"字段 access_token 的类型不对"_s);
    row("login user missing", "login", R"({"access_token": "t"})", u"缺少字段 user"_s);
    row("login user string", "login", R"({"access_token": "t", "user": "lin"})",
        u"字段 user 的类型不对"_s);
    // balance stays required even when balance_cny is there to be shown instead. The path joins
    // the outer and inner names with a dot: user.balance.
    row("login balance missing, balance_cny present", "login",
        R"({"access_token": "t", "user": {"balance_cny": 88.75}})", u"缺少字段 user.balance"_s);
    // Numbers inside strings are not converted, even when the text would parse.
    row("login balance as string", "login", R"({"access_token": "t", "user": {"balance": "12.5"}})",
        u"字段 user.balance 的类型不对"_s);
    row("login username number", "login",
        R"({"access_token": "t", "user": {"balance": 1, "username": 5}})",
        u"字段 user.username 的类型不对"_s);
    row("login api_key string", "login",
        R"({"access_token": "t", "user": {"balance": 1}, "api_key": "sk-1"})",
        u"字段 api_key 的类型不对"_s);
    // 3.5 has the right JSON type but is no integer, so it gets a different message from the
    // string "3" in the next row.
    row("login api_key group_id fraction", "login",
        R"({"access_token": "t", "user": {"balance": 1}, "api_key": {"group_id": 3.5}})",
        u"字段 api_key.group_id 不是整数"_s);
    row("login api_key group_id string", "login",
        R"({"access_token": "t", "user": {"balance": 1}, "api_key": {"group_id": "3"}})",
        u"字段 api_key.group_id 的类型不对"_s);
    row("login gateway_base_url bool", "login",
        R"({"access_token": "t", "user": {"balance": 1}, "gateway_base_url": false})",
        u"字段 gateway_base_url 的类型不对"_s);
    row("user alone, balance integer", "user", R"({"balance": 12})", decodes);
    // The same record as in the login rows, decoded on its own: the path is "balance", without the
    // "user." prefix.
    row("user alone, only balance_cny", "user", R"({"balance_cny": 3})", u"缺少字段 balance"_s);
    row("api_key alone, empty", "api_key", "{}", decodes);

    // AccountStatusResponse: all three members are required.
    row("account complete", "account",
        R"({"account": "lin@example.com", "exists": false, "action": "register"})", decodes);
    row("account action missing", "account", R"({"account": "lin@example.com", "exists": true})",
        u"缺少字段 action"_s);
    row("account action null", "account",
        R"({"account": "lin@example.com", "exists": true, "action": null})", u"字段 action 为空"_s);
    row("account exists as string", "account",
        R"({"account": "a", "exists": "true", "action": "login"})", u"字段 exists 的类型不对"_s);
    // A bool has to be a JSON bool; 1 does not count as true.
    row("account exists as number", "account",
        R"({"account": "a", "exists": 1, "action": "login"})", u"字段 exists 的类型不对"_s);

    // UsageResponse.
    row("usage empty", "usage", R"({"today": {}, "month": {}, "items": []})", decodes);
    row("usage summaries null members", "usage",
        R"({"today": {"total_requests": null, "total_actual_cost": null},
            "month": {"total_actual_cost_cny": null}, "items": [{}]})",
        decodes);
    row("usage month missing", "usage", R"({"today": {}, "items": []})", u"缺少字段 month"_s);
    row("usage items null", "usage", R"({"today": {}, "month": {}, "items": null})",
        u"字段 items 为空"_s);
    row("usage items object", "usage", R"({"today": {}, "month": {}, "items": {}})",
        u"字段 items 的类型不对"_s);
    row("usage total_requests fraction", "usage",
        R"({"today": {"total_requests": 1.5}, "month": {}, "items": []})",
        u"字段 today.total_requests 不是整数"_s);
    // Indexes in the path count from zero: the 7 is the second element, so the error names
    // items[1].
    row("usage element not an object", "usage", R"({"today": {}, "month": {}, "items": [{}, 7]})",
        u"字段 items[1] 的类型不对"_s);
    // A null element is a type error, unlike a null required member, which is reported as empty.
    // The list does not skip it.
    row("usage element null", "usage", R"({"today": {}, "month": {}, "items": [null]})",
        u"字段 items[0] 的类型不对"_s);
    // One bad element fails the whole body, though the two before it decode. The path tells which
    // one: the third, items[2].
    row("usage third element id fraction", "usage",
        R"({"today": {}, "month": {}, "items": [{"id": 1}, {"id": 2}, {"id": 3.25}]})",
        u"字段 items[2].id 不是整数"_s);
    row("usage price snapshot member string", "usage",
        R"({"today": {}, "month": {}, "items": [{"price_snapshot": {"rate_multiplier": "1.2"}}]})",
        u"字段 items[0].price_snapshot.rate_multiplier 的类型不对"_s);

    // ModelCatalogResponse.
    row("catalog empty", "catalog", R"({"items": []})", decodes);
    row("catalog items missing", "catalog", R"({"data": []})", u"缺少字段 items"_s);
    row("catalog item id missing", "catalog", R"({"items": [{"name": "GPT"}]})",
        u"缺少字段 items[0].id"_s);
    row("catalog third item id number", "catalog",
        R"({"items": [{"id": "a"}, {"id": "b"}, {"id": 3}]})", u"字段 items[2].id 的类型不对"_s);
    row("catalog routes object", "catalog", R"({"items": [{"id": "a", "routes": {}}]})",
        u"字段 items[0].routes 的类型不对"_s);
    // Each list on the way adds its own index: the second route of the first item gives
    // items[0].routes[1].id.
    row("catalog second route id missing", "catalog",
        R"({"items": [{"id": "a", "routes": [{"id": "r1"}, {"group_id": 2}]}]})",
        u"缺少字段 items[0].routes[1].id"_s);
    row("catalog route peak_rate_enabled string", "catalog",
        R"({"items": [{"id": "a", "routes": [{"id": "r1", "peak_rate_enabled": "yes"}]}]})",
        u"字段 items[0].routes[0].peak_rate_enabled 的类型不对"_s);
    // The value decides, not the notation: 1e-1 is 0.1 and is refused, while 3e9 is accepted in
    // integerMembers.
    row("catalog route group_id exponent fraction", "catalog",
        R"({"items": [{"id": "a", "routes": [{"id": "r1", "group_id": 1e-1}]}]})",
        u"字段 items[0].routes[0].group_id 不是整数"_s);

    // DesktopReleaseResponse.
    row("release minimal, optionals null", "release",
        R"({"version": "1.4.0", "download_url": "corvane-1.4.0.AppImage", "sha256": null,
            "size": null, "latest_app_version": null})",
        decodes);
    row("release download_url missing", "release", R"({"version": "1.4.0"})",
        u"缺少字段 download_url"_s);
    row("release size fraction", "release", R"({"version": "1", "download_url": "u", "size": 5.5})",
        u"字段 size 不是整数"_s);
    row("release size as string", "release",
        R"({"version": "1", "download_url": "u", "size": "5000000000"})",
        u"字段 size 的类型不对"_s);
    row("release size as bool", "release", R"({"version": "1", "download_url": "u", "size": true})",
        u"字段 size 的类型不对"_s);
    // 9223372036854775808 is 2^63, one more than the largest qint64. As a double the largest
    // qint64 rounds to this same number, so this row and "qint64 max" below can only both pass if
    // the digits are not taken through a double.
    row("release size just past qint64", "release",
        R"({"version": "1", "download_url": "u", "size": 9223372036854775808})",
        u"字段 size 超出整数范围"_s);
    // 1e300 is a whole number, so the complaint is about the range and not about a fraction.
    row("release size huge exponent", "release",
        R"({"version": "1", "download_url": "u", "size": 1e300})", u"字段 size 超出整数范围"_s);
  }

  void decodeOutcome() {
    QFETCH(QString, record);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    // Success becomes an empty string, so a row with an empty `failure` passes only if no error
    // text came back.
    QCOMPARE(failureOf(record, body).value_or(QString()), failure);
  }

  // Accepted spellings of an integer and the exact value each must give; the refused ones are in
  // decodeOutcome.
  void integerMembers_data() {
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("zero") << "0"_ba << qint64(0);
    QTest::newRow("past 32 bits") << "5000000000"_ba << qint64(5000000000);
    // This is 2^53 + 1. The nearest double is 9007199254740992, so a detour through a double would
    // be off by one.
    QTest::newRow("past a double's exact range")
        << "9007199254740993"_ba << qint64(9007199254740993);
    QTest::newRow("qint64 max") << "9223372036854775807"_ba << std::numeric_limits<qint64>::max();
    // A point or an exponent is fine as long as the value is whole: 5.0 gives 5, whereas 5.5 is
    // refused above.
    QTest::newRow("whole number with a point") << "5.0"_ba << qint64(5);
    QTest::newRow("whole number with an exponent") << "3e9"_ba << qint64(3000000000);
  }

  void integerMembers() {
    QFETCH(QByteArray, number);
    QFETCH(qint64, expected);
    // The number is pasted in unquoted, exactly as the row spells it, because the spelling is what
    // is being tested.
    const auto release = decodePayload<DesktopReleaseResponse>(
        R"({"version": "1", "download_url": "u", "size": )"_ba + number + '}');
    QVERIFY2(release.has_value(), qPrintable(release ? QString() : release.error().message));
    QCOMPARE(release->size, std::optional(expected));
    // The window must get the same 64-bit value, not one narrowed or rounded on the way into the
    // QVariant.
    QCOMPARE(toVariant(*release).value(u"size"_s), QVariant::fromValue(expected));
  }

  // A null or missing list leaves `routes` without a value, while [] gives a list of length zero.
  // The member text brings its own leading comma, so the "missing" row still forms the valid
  // object {"id": "m"}.
  void routes_data() {
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("count");
    QTest::newRow("null") << R"(, "routes": null)"_ba << false << 0;
    QTest::newRow("missing") << ""_ba << false << 0;
    QTest::newRow("empty") << R"(, "routes": [])"_ba << true << 0;
    QTest::newRow("two") << R"(, "routes": [{"id": "r1"}, {"id": "r2"}])"_ba << true << 2;
  }

  void routes() {
    QFETCH(QByteArray, member);
    QFETCH(bool, present);
    QFETCH(int, count);
    const auto catalog =
        decodePayload<ModelCatalogResponse>(R"({"items": [{"id": "m")"_ba + member + "}]}");
    QVERIFY2(catalog.has_value(), qPrintable(catalog ? QString() : catalog.error().message));
    QCOMPARE(catalog->items.size(), std::size_t{1});
    const ModelItem& item = catalog->items.front();
    QCOMPARE(item.routes.has_value(), present);
    // Without a value there is nothing to dereference, so the count in the first two rows is only
    // a filler.
    if (present) QCOMPARE(int(item.routes->size()), count);
    // The key is there exactly when the list is, so the window can tell "no routes given" from "an
    // empty list of routes".
    QCOMPARE(toVariant(item).contains(u"routes"_s), present);
  }

  // Missing and null members are left out of the window's values; present ones are kept.
  void presentMembers_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("members");

    // stableID is computed rather than sent, so it appears even when every member of the body is
    // null.
    QTest::newRow("usage item, nothing present")
        << u"usage_item"_s << R"({"id": null, "model": null, "price_snapshot": null})"_ba
        << QStringList{u"stableID"_s};
    // Presence counts, not the value: actual_cost is 0 and stays, while the null group_name goes.
    QTest::newRow("usage item, some present")
        << u"usage_item"_s
        << R"({"id": 42, "model": "claude-sonnet", "actual_cost": 0, "group_name": null,
               "price_snapshot": {"rate_multiplier": 1.2, "input_cny_per_million": null}})"_ba
        << QStringList{u"id"_s, u"model"_s, u"actual_cost"_s, u"price_snapshot"_s, u"stableID"_s};
    QTest::newRow("model item, only id")
        << u"model_item"_s << R"({"id": "m", "name": null, "routes": null})"_ba
        << QStringList{u"id"_s};
    QTest::newRow("model route, complete") << u"model_route"_s << QByteArray(kFullRoute)
                                           << QStringList{u"id"_s,
                                                          u"group_id"_s,
                                                          u"group_name"_s,
                                                          u"resource_pool"_s,
                                                          u"official_multiplier"_s,
                                                          u"peak_rate_enabled"_s,
                                                          u"peak_start"_s,
                                                          u"peak_end"_s,
                                                          u"peak_rate_multiplier"_s,
                                                          u"input_cny_per_million"_s,
                                                          u"output_cny_per_million"_s};
    // false is a value like any other and must not be dropped together with the null peak_start.
    QTest::newRow("model route, peak disabled and nothing else")
        << u"model_route"_s << R"({"id": "r", "peak_rate_enabled": false, "peak_start": null})"_ba
        << QStringList{u"id"_s, u"peak_rate_enabled"_s};
    QTest::newRow("release, size zero")
        << u"release"_s << R"({"version": "1", "download_url": "u", "size": 0})"_ba
        << QStringList{u"version"_s, u"download_url"_s, u"size"_s};
  }

  void presentMembers() {
    QFETCH(QString, record);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, members);
    // The leading :: reaches the helper above; the plain name would find this slot.
    const std::optional<QStringList> present = ::presentMembers(record, body);
    QVERIFY(present.has_value());
    QCOMPARE(*present, sorted(members));
  }

  // Follows nested records into the window's values: a list of routes becomes a QVariantList of
  // maps, and a price snapshot a map inside the item's map.
  void nestedValuesForTheWindow() {
    const auto item = decodePayload<ModelItem>(R"({"id": "claude-sonnet", "name": "Claude Sonnet",
        "input_cny_per_million": 21, "routes": [)"_ba +
                                               kFullRoute + "]}");
    QVERIFY2(item.has_value(), qPrintable(item ? QString() : item.error().message));
    const QVariantMap map = toVariant(*item);
    // The body says 21 without a point, but the member is a price and arrives as a double.
    QCOMPARE(map.value(u"input_cny_per_million"_s), QVariant(21.0));
    const QVariantList routes = map.value(u"routes"_s).toList();
    QCOMPARE(routes.size(), 1);
    const QVariantMap route = routes.front().toMap();
    QCOMPARE(route.value(u"id"_s), QVariant(u"route-sh-1"_s));
    QCOMPARE(route.value(u"group_id"_s), QVariant::fromValue(qint64(3)));
    QCOMPARE(route.value(u"group_name"_s), QVariant(u"上海优选"_s));
    QCOMPARE(route.value(u"peak_rate_enabled"_s), QVariant(true));
    QCOMPARE(route.value(u"peak_rate_multiplier"_s), QVariant(1.5));

    const auto usage = decodePayload<UsageItem>(
        R"({"id": 7, "created_at": "2026-12-01T10:00:00Z",
            "price_snapshot": {"input_cny_per_million": 2.5, "rate_multiplier": 1}})");
    QVERIFY(usage.has_value());
    const QVariantMap usageMap = toVariant(*usage);
    // The id and the creation time joined by a hyphen: 7 and the timestamp give
    // "7-2026-12-01T10:00:00Z".
    QCOMPARE(usageMap.value(u"stableID"_s), QVariant(u"7-2026-12-01T10:00:00Z"_s));
    const QVariantMap snapshot = usageMap.value(u"price_snapshot"_s).toMap();
    QCOMPARE(snapshot.value(u"input_cny_per_million"_s), QVariant(2.5));
    QCOMPARE(snapshot.value(u"rate_multiplier"_s), QVariant(1.0));
    // Absent members are left out at the nested level too, not entered as null or zero.
    QVERIFY(!snapshot.contains(u"output_cny_per_million"_s));
  }

  // Text from the service as it is shown: without what breaks the line, reorders it or hides.
  void shownText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("plain") << u"Codex 1.4.2 (beta)"_s << u"Codex 1.4.2 (beta)"_s;
    QTest::newRow("Chinese") << u"上海优选 · 小王"_s << u"上海优选 · 小王"_s;
    // Characters are removed, not replaced by a space: the line break and U+202E go and the text
    // closes up to "小王1234".
    QTest::newRow("line break and right-to-left override")
        << u"小王\n\u202e1234"_s << u"小王1234"_s;
    QTest::newRow("carriage return and tab") << u"a\r\tb"_s << u"ab"_s;
    // \x7f stands at the end of its literal because a hex escape would swallow any hex digit that
    // followed it.
    QTest::newRow("NUL and DEL") << u"a"_s + QChar(u'\0') + u"b\x7f"_s << u"ab"_s;
    QTest::newRow("C1 next line") << u"a\u0085b"_s << u"ab"_s;
    QTest::newRow("line and paragraph separators") << u"a\u2028b\u2029c"_s << u"abc"_s;
    QTest::newRow("bidirectional isolates and marks")
        << u"\u2066a\u2069\u200eb\u200f\u061cc"_s << u"abc"_s;
    QTest::newRow("embeddings and overrides")
        << u"\u202aa\u202bb\u202cc\u202dd\u202e"_s << u"abcd"_s;
    QTest::newRow("zero-width characters")
        << u"a\u200bb\u200cc\u200dd\u2060e\ufefff"_s << u"abcdef"_s;
    QTest::newRow("soft hyphen") << u"in\u00adstall"_s << u"install"_s;
    // These two code points take a surrogate pair each in a QString, so the filter has to look at
    // whole code points; looking at single 16-bit units would miss them.
    QTest::newRow("tag characters beyond the BMP")
        << u"a"_s + QString::fromUcs4(U"\U000E0001\U000E0041") + u"b"_s << u"ab"_s;
    // The counterpart to the row above: surrogate pairs may not be dropped as such, or emoji would
    // vanish.
    QTest::newRow("emoji beyond the BMP") << u"🚀 ok"_s << u"🚀 ok"_s;
    QTest::newRow("flag of two regional indicators") << u"🇨🇳"_s << u"🇨🇳"_s;
    // A combining mark has no width of its own but changes the letter, so it stays. The spaces in
    // the next row stay as well, since they neither break the line nor reorder it.
    QTest::newRow("combining accent") << u"e\u0301"_s << u"e\u0301"_s;
    QTest::newRow("non-breaking and ideographic spaces")
        << u"a\u00a0b\u3000c"_s << u"a\u00a0b\u3000c"_s;
    QTest::newRow("lone surrogate kept")
        << u"a"_s + QChar(0xd800) + u"b"_s << u"a"_s + QChar(0xd800) + u"b"_s;
  }

  void shownText() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(corvane::launcher::shownText(text), shown);
  }

  // What the window shows of a record comes as shown text; ids and addresses as sent.
  void shownMembersForTheWindow_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");
    // Each row's body: the record's required members, then the member under test.
    const auto body = [](const char* required, const char* member) {
      // The doubled backslashes put JSON escapes into the body, and the parser turns them into the
      // real characters. `required` has to end with a comma and a space, or be empty, for the
      // result to be valid JSON.
      return QByteArray("{") + required + "\"" + member + "\": \"a\\nb\\u202ec\\u200bd\"}";
    };
    // The two possible outcomes for the same input: "abcd" when the member is filtered, the text
    // with its three special characters when it is passed on as sent.
    const QString shown = u"abcd"_s;
    const QString sent = u"a\nb\u202ec\u200bd"_s;
    for (const char* member : {"model", "created_at", "group_name"}) {
      QTest::addRow("usage item %s", member)
          << u"usage_item"_s << body("", member) << member << shown;
    }
    QTest::newRow("model name") << u"model_item"_s << body("\"id\": \"m\", ", "name") << u"name"_s
                                << shown;
    // An id names the model to the service, so a cleaned copy might no longer match it.
    QTest::newRow("model id") << u"model_item"_s << body("", "id") << u"id"_s << sent;
    for (const char* member : {"group_name", "resource_pool", "peak_start", "peak_end"}) {
      QTest::addRow("route %s", member)
          << u"model_route"_s << body("\"id\": \"r\", ", member) << member << shown;
    }
    QTest::newRow("release version")
        << u"release"_s << body("\"download_url\": \"u\", ", "version") << u"version"_s << shown;
    QTest::newRow("release latest app version")
        << u"release"_s
        << body("\"download_url\": \"u\", \"version\": \"1\", ", "latest_app_version")
        << u"latest_app_version"_s << shown;
    QTest::newRow("release download URL")
        << u"release"_s << body("\"version\": \"1\", ", "download_url") << u"download_url"_s
        << sent;
  }

  void shownMembersForTheWindow() {
    QFETCH(QString, record);
    QFETCH(QByteArray, body);
    QFETCH(QString, member);
    QFETCH(QString, value);
    const std::optional<QVariantMap> map = variantOf(record, body);
    QVERIFY(map.has_value());
    // value() gives an invalid QVariant for an absent key, so a member missing from the map fails
    // here too.
    QCOMPARE(map->value(member), QVariant(value));
  }

  // A missing or null id counts as 0 and a missing time as empty text, with the hyphen kept. Items
  // lacking both therefore share the id "0-".
  void stableID_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("id and time") << R"({"id": 42, "created_at": "2026-12-01T10:00:00Z"})"_ba
                                 << u"42-2026-12-01T10:00:00Z"_s;
    QTest::newRow("no id") << R"({"created_at": "2026-12-01T10:00:00Z"})"_ba
                           << u"0-2026-12-01T10:00:00Z"_s;
    QTest::newRow("null id") << R"({"id": null, "created_at": "2026-12-01T10:00:00Z"})"_ba
                             << u"0-2026-12-01T10:00:00Z"_s;
    QTest::newRow("no time") << R"({"id": 42})"_ba << u"42-"_s;
    QTest::newRow("neither") << "{}"_ba << u"0-"_s;
    QTest::newRow("large id") << R"({"id": 5000000000, "created_at": "t"})"_ba << u"5000000000-t"_s;
  }

  void stableID() {
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    const auto item = decodePayload<UsageItem>(body);
    QVERIFY2(item.has_value(), qPrintable(item ? QString() : item.error().message));
    QCOMPARE(item->stableID(), expected);
  }

  // Equal routes must have equal hashes, or a hash container would fail to find a route it holds.
  void equalRoutesHashAlike() {
    // Same members in another order, and zero written with a sign.
    const auto first = decodePayload<ModelRoute>(
        R"({"id": "r", "group_id": 3, "official_multiplier": 0, "peak_start": "09:00"})");
    // -0.0 and 0 compare equal but differ in their bits, so a hash over the raw bytes of the
    // double would tell these two routes apart.
    const auto second = decodePayload<ModelRoute>(
        R"({"peak_start": "09:00", "official_multiplier": -0.0, "id": "r", "group_id": 3})");
    QVERIFY(first.has_value() && second.has_value());
    QVERIFY(*first == *second);
    QCOMPARE(std::hash<ModelRoute>{}(*first), std::hash<ModelRoute>{}(*second));
  }

  // Each row changes one member of a complete route; the hash must notice every one of them.
  void everyRouteMemberIsHashed_data() {
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QByteArray>("replacement");
    // The replacement is JSON text, so strings bring their own quotes. It is part of the row name
    // because some members appear twice, once with another value and once with null.
    auto row = [](const char* member, const char* replacement) {
      QTest::addRow("%s = %s", member, replacement)
          << QByteArray(member) << QByteArray(replacement);
    };
    row("id", R"("route-sh-2")");
    row("group_id", "4");
    // Null removes the value, so the hash must also tell an absent member from a present one.
    row("group_id", "null");
    row("group_name", R"("上海标准")");
    row("resource_pool", R"("pool-b")");
    row("official_multiplier", "1.1");
    row("peak_rate_enabled", "false");
    row("peak_rate_enabled", "null");
    row("peak_start", R"("08:00")");
    row("peak_end", R"("20:00")");
    row("peak_rate_multiplier", "2");
    row("input_cny_per_million", "2.6");
    row("output_cny_per_million", "null");
  }

  void everyRouteMemberIsHashed() {
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, replacement);
    const auto base = decodePayload<ModelRoute>(kFullRoute);
    QVERIFY(base.has_value());

    QJsonObject changed = QJsonDocument::fromJson(kFullRoute).object();
    // insert() overwrites the member already there. The replacement is parsed inside an array
    // because a JSON document is read as an array or object: "4" becomes [4], and at(0) gives back
    // the 4.
    changed.insert(QString::fromUtf8(member),
                   QJsonDocument::fromJson("[" + replacement + "]").array().at(0));
    const auto route = decodePayload<ModelRoute>(QJsonDocument(changed).toJson());
    QVERIFY2(route.has_value(), qPrintable(route ? QString() : route.error().message));
    // Makes sure the row really changed the route; without a difference the hash check below would
    // prove nothing.
    QVERIFY(*route != *base);
    // Different routes may share a hash in principle, so a new row could fail here by a mere
    // collision, however unlikely.
    QVERIFY(std::hash<ModelRoute>{}(*route) != std::hash<ModelRoute>{}(*base));
  }

  void errorMessage_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    // Has to be the same text that errorMessage() below passes in as its fallback.
    const QString fallback = u"服务暂时不可用"_s;
    QTest::newRow("string detail") << R"({"detail": "密码不正确"})"_ba << u"密码不正确"_s;
    QTest::newRow("nested detail")
        << R"({"detail": {"detail": "余额不足", "code": 402}})"_ba << u"余额不足"_s;
    // Only one level of nesting is followed: the inner detail is an object again and not a string,
    // so the fallback is used.
    QTest::newRow("twice nested detail")
        << R"({"detail": {"detail": {"detail": "深层"}}})"_ba << fallback;
    QTest::newRow("detail array") << R"({"detail": [{"msg": "field required"}]})"_ba << fallback;
    QTest::newRow("detail number") << R"({"detail": 404})"_ba << fallback;
    QTest::newRow("detail null") << R"({"detail": null})"_ba << fallback;
    // Other members are not searched for a message, however much they look like one.
    QTest::newRow("object without detail")
        << R"({"message": "不该采用", "error": "也不该"})"_ba << fallback;
    QTest::newRow("not JSON") << "<html>502 Bad Gateway</html>"_ba << fallback;
    QTest::newRow("empty body") << QByteArray() << fallback;
    QTest::newRow("top-level array") << R"(["detail", "密码不正确"])"_ba << fallback;
    QTest::newRow("top-level string") << R"("密码不正确")"_ba << fallback;
    QTest::newRow("detail with a line break and an override")
        << "{\"detail\": \"\u5bc6\u7801\\n\\u202e\u4e0d\u6b63\u786e\"}"_ba << u"密码不正确"_s;
    QTest::newRow("nested detail with zero-width characters")
        << R"({"detail": {"detail": "余\u200b额\u2066不足\u2069"}})"_ba << u"余额不足"_s;
  }

  void errorMessage() {
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(corvane::launcher::errorMessage(body, u"服务暂时不可用"_s), expected);
  }
};

// Runs without an application object; the tests need only files, JSON and strings, no event loop.
QTEST_APPLESS_MAIN(PayloadsTest)
#include "payloads_test.moc"
