// The workflows' lists of service records as the window reads them: a role per member, named as
// in the JSON, values as toVariant gives them, and the notifications views rely on.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "service/payloads.h"
#include "service/record_list_model.h"

using namespace corvane::launcher;
using namespace Qt::StringLiterals;

namespace {

UsageItem decodedItem(const QByteArray& body) {
  auto item = decodePayload<UsageItem>(body);
  if (!item) qFatal("fixture does not decode: %s", qPrintable(item.error().text()));
  return *item;
}

// The role called `name`, or -1.
int roleOf(const QAbstractItemModel& model, const QByteArray& name) {
  return model.roleNames().key(name, -1);
}

}  // namespace

class RecordListModelTest : public QObject {
  Q_OBJECT

 private slots:
  // Every member of the record is a role, in the order of its fields, beside the whole record.
  void rolesNameEveryMemberOnce() {
    RecordList<UsageItem> bills;
    const QList<QByteArray> names = bills.roleNames().values();
    const QList<QByteArray> expected{
        "record",          "id",         "model",      "actual_cost",
        "actual_cost_cny", "created_at", "group_name", "price_snapshot"};
    QCOMPARE(names.size(), expected.size());
    for (const QByteArray& name : expected)
      QVERIFY2(names.contains(name), name.constData());

    RecordList<ModelItem> models;
    QVERIFY(roleOf(models, "routes") != -1);
    QVERIFY(roleOf(models, "name") != -1);
    QCOMPARE(roleOf(models, "group_name"), -1);
  }

  void valuesAreThoseOfTheRecord_data() {
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("integer") << "id"_ba << QVariant(qint64(8));
    QTest::newRow("absent optional is null") << "actual_cost"_ba << QVariant();
    QTest::newRow("double") << "actual_cost_cny"_ba << QVariant(1.25);
    // Text the window shows loses what could break or reorder its line.
    QTest::newRow("shown text") << "model"_ba << QVariant(u"gpt-5.6-sol"_s);
    QTest::newRow("nested record")
        << "price_snapshot"_ba << QVariant(QVariantMap{{u"input_cny_per_million"_s, 2.5}});
    QTest::newRow("no such role") << "nothing"_ba << QVariant();
  }

  void valuesAreThoseOfTheRecord() {
    QFETCH(QByteArray, role);
    QFETCH(QVariant, expected);
    RecordList<UsageItem> bills;
    bills.setRecords({decodedItem(R"({"id": 8, "model": "gpt-5.6\u202e-sol", "actual_cost_cny":
        1.25, "created_at": "2025-05-02", "price_snapshot": {"input_cny_per_million": 2.5}})")});
    const int id = role == "nothing" ? RecordListModel::kRecordRole + 100 : roleOf(bills, role);
    QVERIFY(id != -1);
    QCOMPARE(bills.data(bills.index(0), id), expected);
  }

  // The record role and get() give what toVariant gives, stable id included.
  void recordRoleIsTheWholeRecord() {
    const UsageItem item = decodedItem(R"({"id": 3, "created_at": "2025-05-01 10:00:00"})");
    RecordList<UsageItem> bills;
    bills.setRecords({item, item});
    const QVariantMap expected = toVariant(item);
    QCOMPARE(bills.data(bills.index(1), RecordListModel::kRecordRole).toMap(), expected);
    QCOMPARE(bills.get(0), expected);
    QCOMPARE(bills.get(0).value(u"stableID"_s).toString(), u"3-2025-05-01 10:00:00"_s);
    QCOMPARE(bills.get(2), QVariantMap());
    QCOMPARE(bills.get(-1), QVariantMap());
  }

  // A replaced list resets its views; the count notifies only when it changed.
  void replacingTheRowsResetsViews() {
    RecordList<UsageItem> bills;
    QAbstractItemModelTester tester(&bills, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy count(&bills, &RecordListModel::countChanged);
    QSignalSpy reset(&bills, &QAbstractItemModel::modelReset);
    const UsageItem item = decodedItem(R"({"id": 1})");

    bills.setRecords({item, item});
    QCOMPARE(bills.count(), 2);
    QCOMPARE(bills.property("count").toInt(), 2);
    QCOMPARE(count.size(), 1);
    QCOMPARE(reset.size(), 1);

    bills.setRecords({item, decodedItem(R"({"id": 2})")});
    QCOMPARE(count.size(), 1);
    QCOMPARE(reset.size(), 2);
    QCOMPARE(bills.data(bills.index(1), roleOf(bills, "id")), QVariant(qint64(2)));

    bills.setRecords({});
    QCOMPARE(bills.count(), 0);
    QCOMPARE(count.size(), 2);
    QVERIFY(!bills.data(bills.index(0), RecordListModel::kRecordRole).isValid());
  }
};

QTEST_GUILESS_MAIN(RecordListModelTest)
#include "record_list_model_test.moc"
