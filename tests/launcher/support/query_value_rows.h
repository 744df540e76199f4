// Query values and their percent-encoded form: one table for the encoding rule and for what a
// server receives.
#pragma once

#include <QString>
#include <QTest>

namespace corvane::launcher::test {

// Columns "value" and "encoded" with a row per case.
inline void addQueryValueRows() {
  using namespace Qt::StringLiterals;
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("encoded");
  QTest::newRow("phone number") << u"13800138000"_s << u"13800138000"_s;
  QTest::newRow("unreserved") << u"aZ09-._~"_s << u"aZ09-._~"_s;
  QTest::newRow("ampersand") << u"a&b"_s << u"a%26b"_s;
  QTest::newRow("equals") << u"a=b"_s << u"a%3Db"_s;
  QTest::newRow("plus") << u"+8613800138000"_s << u"%2B8613800138000"_s;
  QTest::newRow("hash") << u"a#b"_s << u"a%23b"_s;
  QTest::newRow("space") << u"a b"_s << u"a%20b"_s;
  QTest::newRow("question mark and slash") << u"a?b/c"_s << u"a%3Fb%2Fc"_s;
  QTest::newRow("Chinese") << u"上海"_s << u"%E4%B8%8A%E6%B5%B7"_s;
  QTest::newRow("already encoded") << u"%20"_s << u"%2520"_s;
  QTest::newRow("all together") << u"1&account=2 #3+4"_s << u"1%26account%3D2%20%233%2B4"_s;
}

}  // namespace corvane::launcher::test
