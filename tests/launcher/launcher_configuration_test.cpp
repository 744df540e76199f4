// The launcher's build settings: what each Info.plist key gives, the defaults that stand in for
// missing or mistyped values, and the property-list reader for the XML and the binary form.
#include <plist/plist.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QTimeZone>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/platform_services.h"
#include "service/launcher_configuration.h"
#include "service/service_client.h"
#include "test_dir.h"

using namespace corvane::launcher;
using namespace Qt::StringLiterals;
using corvane::launcher::test::TestDir;

namespace {

// Each name is both the key put into the dictionary and the value that booleans() compares against
// to work out which flag should change.
const QString kTrialMode = u"CorvaneTrialMode"_s;
const QString kIsolatedVerification = u"CorvaneIsolatedVerification"_s;
const QString kEnableKeyMode = u"CorvaneEnableKeyMode"_s;

// The head of a property list as Xcode and our CMake writer produce it.
constexpr char kXmlHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// `topLevel` goes in as raw markup, so callers escape & and < themselves. It may be any element,
// which lets readerRejects_data() build well-formed lists whose top is an array or a string.
QByteArray xmlPlist(const QByteArray& topLevel) {
  return QByteArray(kXmlHead) + topLevel + "\n</plist>\n";
}

// The binary form of an XML property list, made by libplist itself.
QByteArray binaryPlist(const QByteArray& xml) {
  // A null root is the only failure signal used here: when the XML can't be parsed it stays null,
  // and the function returns an empty array.
  plist_t root = nullptr;
  plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
  if (root == nullptr) return {};
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // The tree may go as soon as plist_to_bin has run, because the binary bytes are a separate
  // allocation.
  plist_free(root);
  // The explicit length matters, since binary data may hold zero bytes that would end a C string
  // early. The constructor copies the bytes, so libplist's buffer can be released on the next
  // line.
  QByteArray binary(bytes, static_cast<qsizetype>(length));
  // The buffer was allocated inside libplist, so libplist's own function has to release it.
  plist_to_bin_free(bytes);
  return binary;
}

// True only if every byte was accepted. An empty array counts as success (0 == 0) and leaves a
// zero-length file, which the "empty file" row needs. The QFile destructor closes and flushes the
// file before the caller reads it.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A value with its type, nested values included, so that a comparison also catches an integer
// that came back as a string or a double.
QString describe(const QVariant& value) {
  // Switches on the stored type rather than asking whether the value converts, because QVariant
  // converts freely between strings, numbers and Booleans and would hide a wrong type.
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      QStringList members;
      // QVariantMap iterates in key order, so the order of the members in the file does not affect
      // the text. List items below keep their order, so a reordered array does show.
      const QVariantMap map = value.toMap();
      for (auto member = map.constBegin(); member != map.constEnd(); ++member)
        members.append(member.key() + u": "_s + describe(member.value()));
      return u"{"_s + members.join(u", "_s) + u"}"_s;
    }
    case QMetaType::QVariantList: {
      QStringList items;
      for (const QVariant& item : value.toList())
        items.append(describe(item));
      return u"["_s + items.join(u", "_s) + u"]"_s;
    }
    case QMetaType::QString:
      // The quotes keep an empty string visible and, with the prefix, set the string "42" apart
      // from integer 42.
      return u"string \""_s + value.toString() + u"\""_s;
    case QMetaType::Bool:
      return value.toBool() ? u"true"_s : u"false"_s;
    // Only a 64-bit signed integer counts as an integer. A plain int ends in the default branch
    // and reads "unexpected int", so both the reader and the expected values have to use qint64.
    case QMetaType::LongLong:
      return u"integer "_s + QString::number(value.toLongLong());
    case QMetaType::Double:
      // Seventeen significant digits are enough to tell any two different doubles apart, so a
      // rounding error in the reader can't vanish in the text.
      return u"real "_s + QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
      return u"data "_s + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QDateTime:
      // Converted to UTC so that the same instant gives the same text whatever time zone the value
      // carries.
      return u"date "_s + value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    default:
      return u"unexpected "_s + QString::fromLatin1(value.typeName());
  }
}

// Keeps "no dictionary" apart from an empty one, which gives "{}". The explicit QVariant selects
// the overload above; a bare map would convert equally well to both parameter types and the call
// would be ambiguous.
QString describe(const std::optional<QVariantMap>& dictionary) {
  return dictionary ? describe(QVariant(*dictionary)) : u"absent"_s;
}

// An information dictionary with `value` under `key`, or without the key for an invalid value.
QVariantMap infoWith(const QString& key, const QVariant& value) {
  // An unrelated entry is present in each dictionary, so the "missing" rows test a populated
  // dictionary that lacks one key. The wholly empty one has its own test.
  QVariantMap info{{u"CFBundleIdentifier"_s, u"com.corvane.launcher"_s}};
  // A default-constructed QVariant is invalid and leaves the key out. An empty string is a valid
  // QVariant, so it is inserted and tests a different case.
  if (value.isValid()) info.insert(key, value);
  return info;
}

// Puts all three flags into one text, such as "trial=1 isolated=0 keyMode=0", so one comparison
// also notices a key that changed a flag other than its own.
QString flags(const LauncherSettings& settings) {
  return u"trial=%1 isolated=%2 keyMode=%3"_s.arg(settings.isTrial)
      .arg(settings.isIsolatedVerification)
      .arg(settings.enableCorvaneSwitching);
}

// Rows for a string setting: values that count as absent, which must give the default.
void addAbsentStringRows(const QVariant& defaultOutcome) {
  // Fills two QVariant columns, the configured value and then the expected one. Callers must have
  // added exactly these columns in this order before calling.
  const auto row = [&](const char* name, const QVariant& value) {
    QTest::newRow(name) << value << defaultOutcome;
  };
  row("missing", QVariant());
  row("empty", u""_s);
  row("spaces", u"   "_s);
  row("tabs", u"\t\t"_s);
  row("newlines", u"\n\r\n"_s);
  row("mixed white space", u" \t\n \r"_s);
  // QVariant would turn each of these three values into a string, the integer into "7" for
  // example. The rows fail if the settings code converts instead of checking the type.
  row("data instead of string", QByteArray("/srv/codex"));
  row("Boolean instead of string", true);
  row("integer instead of string", qint64(7));
}

// The XML of the dictionary that readerKeepsEveryValueType expects, and its decoded form.
QByteArray everyTypeXml() {
  // Covers what a reader can easily lose: escaped and numeric character references, an empty
  // string, a leap day, empty containers, and mixed types nested in arrays. BeyondDouble is 2^53 +
  // 1, which a double can't hold; passing through one would give 9007199254740992.
  return "<dict>\n"
         "  <key>CFBundleName</key>\n  <string>Corvane</string>\n"
         "  <key>Text</key>\n  <string>上海 &amp; &lt;b&gt; &#x4e2d;</string>\n"
         "  <key>Empty</key>\n  <string></string>\n"
         "  <key>On</key>\n  <true/>\n"
         "  <key>Off</key>\n  <false/>\n"
         "  <key>Count</key>\n  <integer>42</integer>\n"
         "  <key>Negative</key>\n  <integer>-7</integer>\n"
         "  <key>BeyondDouble</key>\n  <integer>9007199254740993</integer>\n"
         "  <key>Ratio</key>\n  <real>2.5</real>\n"
         "  <key>Small</key>\n  <real>-0.125</real>\n"
         "  <key>Blob</key>\n  <data>AAEC/w==</data>\n"
         "  <key>Built</key>\n  <date>2024-02-29T13:45:30Z</date>\n"
         "  <key>Nested</key>\n"
         "  <dict>\n"
         "    <key>Routes</key>\n"
         "    <array>\n"
         "      <integer>1</integer>\n"
         "      <array><string>a</string><real>0.5</real><false/></array>\n"
         "      <dict><key>Deep</key><data>Q29ydmFuZQ==</data></dict>\n"
         "    </array>\n"
         "    <key>NoItems</key>\n    <array/>\n"
         "    <key>NoMembers</key>\n    <dict/>\n"
         "  </dict>\n"
         "</dict>";
}

// Integers are spelled as qint64 because describe() reports a plain int literal as unexpected. The
// data is given decoded, so "AAEC/w==" in the XML has to come back as the four bytes 00 01 02 ff.
QVariantMap everyTypeExpected() {
  return {
      {u"CFBundleName"_s, u"Corvane"_s},
      {u"Text"_s, u"上海 & <b> 中"_s},
      {u"Empty"_s, QString()},
      {u"On"_s, true},
      {u"Off"_s, false},
      {u"Count"_s, qint64(42)},
      {u"Negative"_s, qint64(-7)},
      {u"BeyondDouble"_s, qint64(9007199254740993LL)},
      {u"Ratio"_s, 2.5},
      {u"Small"_s, -0.125},
      {u"Blob"_s, QByteArray::fromHex("000102ff")},
      {u"Built"_s, QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30), QTimeZone::utc())},
      {u"Nested"_s,
       QVariantMap{
           {u"Routes"_s, QVariantList{qint64(1), QVariantList{u"a"_s, 0.5, false},
                                      QVariantMap{{u"Deep"_s, QByteArray("Corvane")}}}},
           {u"NoItems"_s, QVariantList()},
           {u"NoMembers"_s, QVariantMap()},
       }},
  };
}

}  // namespace

// Qt Test runs each slot once per row added by the slot of the same name ending in _data. The
// early tests feed hand-made dictionaries to settingsFromInfoDictionary(), the reader tests check
// files alone, and infoPlistFile() joins both steps. Slots share no state: each builds its own
// dictionary or temporary folder, so they can run singly.
class LauncherConfigurationTest : public QObject {
  Q_OBJECT

 private slots:
  void codexHome_data() {
    QTest::addColumn<QVariant>("configured");
    QTest::addColumn<QVariant>("expected");
    // The default depends on the home folder of whoever runs the test, so it is computed here and
    // not written out.
    addAbsentStringRows(QDir::homePath() + u"/.codex"_s);
    QTest::newRow("absolute path") << QVariant(u"/srv/codex"_s) << QVariant(u"/srv/codex"_s);
    // Only the ends are trimmed: "  /srv/codex home \n" gives "/srv/codex home".
    QTest::newRow("trimmed, inner space kept")
        << QVariant(u"  /srv/codex home \n"_s) << QVariant(u"/srv/codex home"_s);
    // The value is not treated as shell text. This row and the next two expect "~", "$HOME" and
    // relative paths to come back unchanged.
    QTest::newRow("tilde not expanded") << QVariant(u"~/x"_s) << QVariant(u"~/x"_s);
    QTest::newRow("variable not expanded")
        << QVariant(u"$HOME/.codex"_s) << QVariant(u"$HOME/.codex"_s);
    QTest::newRow("relative path kept") << QVariant(u"codex"_s) << QVariant(u"codex"_s);
  }

  void codexHome() {
    QFETCH(QVariant, configured);
    QFETCH(QVariant, expected);
    const auto settings = settingsFromInfoDictionary(infoWith(u"CorvaneCodexHome"_s, configured));
    // Asks the accessor, not a stored field, so the test holds wherever the default is filled in.
    QCOMPARE(settings.codexHomeURL(), expected.toString());
  }

  void desktopAppCandidates_data() {
    QTest::addColumn<QVariant>("configured");
    QTest::addColumn<QVariant>("expected");
    // The expected value is a list here, which is why the shared helper takes a QVariant. The
    // lists are compared in order, so Codex.app must stay ahead of ChatGPT.app.
    addAbsentStringRows(QStringList{u"/Applications/Codex.app"_s, u"/Applications/ChatGPT.app"_s});
    // A configured path replaces both defaults; it is not put in front of them.
    QTest::newRow("configured bundle alone")
        << QVariant(u"/opt/Codex Beta.app"_s) << QVariant(QStringList{u"/opt/Codex Beta.app"_s});
    QTest::newRow("trimmed") << QVariant(u"\t/opt/Codex.app \n"_s)
                             << QVariant(QStringList{u"/opt/Codex.app"_s});
    QTest::newRow("tilde not expanded") << QVariant(u"~/Applications/Codex.app"_s)
                                        << QVariant(QStringList{u"~/Applications/Codex.app"_s});
  }

  void desktopAppCandidates() {
    QFETCH(QVariant, configured);
    QFETCH(QVariant, expected);
    const auto settings =
        settingsFromInfoDictionary(infoWith(u"CorvaneDesktopAppPath"_s, configured));
    QCOMPARE(settings.desktopAppCandidates(), expected.toStringList());
  }

  void booleans_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");
    // Every key gets the same eleven rows. The key is part of the row name, as in
    // "CorvaneTrialMode: missing", so names stay unique and a failure shows which key it concerns.
    for (const QString& key : {kTrialMode, kIsolatedVerification, kEnableKeyMode}) {
      const auto row = [&key](const char* name, const QVariant& value, bool expected) {
        QTest::addRow("%s: %s", qPrintable(key), name) << key << value << expected;
      };
      row("true", true, true);
      row("false", false, false);
      row("missing", QVariant(), false);
      // Only a real Boolean may switch a flag on. QVariant::toBool() would give true for these
      // strings and for the numbers below, so the rows catch a lenient conversion.
      row("string \"true\"", u"true"_s, false);
      row("string \"YES\"", u"YES"_s, false);
      row("string \"1\"", u"1"_s, false);
      row("integer 1", qint64(1), false);
      // A separate row from the one above, because int and qint64 are different QVariant types.
      row("int 1", 1, false);
      row("real 1", 1.0, false);
      row("data \"true\"", QByteArray("true"), false);
      row("array holding true", QVariantList{true}, false);
    }
  }

  void booleans() {
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    LauncherSettings wanted;
    // At most the flag belonging to `key` is expected to be on. The other two are expected off, so
    // a key wired to the wrong setting fails too.
    wanted.isTrial = key == kTrialMode && expected;
    wanted.isIsolatedVerification = key == kIsolatedVerification && expected;
    wanted.enableCorvaneSwitching = key == kEnableKeyMode && expected;
    QCOMPARE(flags(settingsFromInfoDictionary(infoWith(key, value))), flags(wanted));
  }

  void serverURL_data() {
    QTest::addColumn<QVariant>("configured");
    QTest::addColumn<QString>("expected");
    // Only a missing key or a value of another type leads to this fallback. Unlike the path
    // settings, a string is taken exactly as written, white space included.
    const QString fallback = defaultServerBaseURL();
    QTest::newRow("missing") << QVariant() << fallback;
    QTest::newRow("Boolean instead of string") << QVariant(true) << fallback;
    QTest::newRow("data instead of string")
        << QVariant(QByteArray("http://127.0.0.1:8080")) << fallback;
    QTest::newRow("integer instead of string") << QVariant(qint64(8080)) << fallback;
    QTest::newRow("plain") << QVariant(u"https://api.example.test"_s)
                           << u"https://api.example.test"_s;
    QTest::newRow("trailing slash kept")
        << QVariant(u"http://127.0.0.1:8080/"_s) << u"http://127.0.0.1:8080/"_s;
    QTest::newRow("surrounding white space kept")
        << QVariant(u" \thttps://api.example.test/ \n"_s) << u" \thttps://api.example.test/ \n"_s;
    QTest::newRow("no check of the form") << QVariant(u"not a url"_s) << u"not a url"_s;
    // An empty string is still a string, so it is kept and does not bring back the default
    // address.
    QTest::newRow("empty string kept") << QVariant(u""_s) << QString();
  }

  void serverURL() {
    QFETCH(QVariant, configured);
    QFETCH(QString, expected);
    const auto settings = settingsFromInfoDictionary(infoWith(u"CorvaneServerURL"_s, configured));
    QCOMPARE(settings.serverBaseURL, expected);
  }

  void defaultServerURLIsUsable() {
    // The fallback is what a bundle without the key talks to, so it must make request URLs.
    const auto url = requestURL(defaultServerBaseURL(), u"/launcher/me"_s);
    // Checks only that a URL can be formed from the default; on failure the message shows the
    // address itself.
    QVERIFY2(url.has_value(), qPrintable(defaultServerBaseURL()));
  }

  void verificationScenario_data() {
    QTest::addColumn<QVariant>("configured");
    QTest::addColumn<QString>("expected");
    // This setting has no default text: missing, blank and mistyped values all give an empty
    // string.
    QTest::newRow("missing") << QVariant() << QString();
    QTest::newRow("white space only") << QVariant(u" \t\n"_s) << QString();
    QTest::newRow("trimmed") << QVariant(u"  sign-in-smoke \n"_s) << u"sign-in-smoke"_s;
    QTest::newRow("inner space kept") << QVariant(u"\tscenario two\t"_s) << u"scenario two"_s;
    QTest::newRow("Boolean instead of string") << QVariant(true) << QString();
    QTest::newRow("data instead of string") << QVariant(QByteArray("smoke")) << QString();
  }

  void verificationScenario() {
    QFETCH(QVariant, configured);
    QFETCH(QString, expected);
    const auto settings =
        settingsFromInfoDictionary(infoWith(u"CorvaneVerificationScenario"_s, configured));
    QCOMPARE(settings.verificationScenario, expected);
  }

  // The login form offers a demo account only where the build names one, and only in a trial
  // build: a built-in account would be refused by any other service.
  void trialAccount_data() {
    // Whole dictionaries are the input here, because the offer depends on three keys together.
    QTest::addColumn<QVariantMap>("info");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("password");
    // The two strings are treated differently: the phone loses its surrounding white space, while
    // the password keeps its leading space, since a space can be part of a password.
    const QVariantMap named{{u"CorvaneTrialMode"_s, true},
                            {u"CorvaneTrialPhone"_s, u" 13800138000\n"_s},
                            {u"CorvaneTrialPassword"_s, u" demo 1234"_s}};
    QTest::newRow("trial build naming one") << named << true << u"13800138000"_s << u" demo 1234"_s;
    QTest::newRow("nothing named")
        << QVariantMap{{u"CorvaneTrialMode"_s, true}} << false << QString() << QString();
    // Each variant copies `named` and changes one entry, so a failing row points to a single
    // condition.
    QVariantMap noPassword = named;
    noPassword.remove(u"CorvaneTrialPassword"_s);
    QTest::newRow("no password") << noPassword << false << u"13800138000"_s << QString();
    // Two spaces trim to an empty phone, and that alone withdraws the offer.
    QVariantMap blankPhone = named;
    blankPhone.insert(u"CorvaneTrialPhone"_s, u"  "_s);
    QTest::newRow("blank phone") << blankPhone << false << QString() << u" demo 1234"_s;
    QVariantMap notTrial = named;
    notTrial.insert(u"CorvaneTrialMode"_s, false);
    // Phone and password are still read outside trial mode; only offersTrialAccount() turns false.
    // Code that shows the account must therefore ask that method and not test the fields.
    QTest::newRow("not a trial build") << notTrial << false << u"13800138000"_s << u" demo 1234"_s;
    QVariantMap wrongType = named;
    // The number is not turned into digits, so the phone stays empty. The LL suffix is there
    // because the value exceeds 32 bits.
    wrongType.insert(u"CorvaneTrialPhone"_s, 13800138000LL);
    QTest::newRow("number instead of string") << wrongType << false << QString() << u" demo 1234"_s;
  }

  void trialAccount() {
    QFETCH(QVariantMap, info);
    QFETCH(bool, offered);
    QFETCH(QString, phone);
    QFETCH(QString, password);
    const LauncherSettings settings = settingsFromInfoDictionary(info);
    QCOMPARE(settings.offersTrialAccount(), offered);
    QCOMPARE(settings.trialPhone, phone);
    QCOMPARE(settings.trialPassword, password);
  }

  void emptyDictionaryGivesDefaults() {
    const LauncherSettings settings = settingsFromInfoDictionary({});
    QCOMPARE(settings.serverBaseURL, defaultServerBaseURL());
    // Ties the parser's defaults to those of a default-constructed LauncherSettings, so the two
    // can't drift apart.
    QCOMPARE(flags(settings), flags(LauncherSettings{}));
    QCOMPARE(settings.verificationScenario, QString());
    QCOMPARE(settings.codexHomeURL(), QDir::homePath() + u"/.codex"_s);
    QCOMPARE(settings.desktopAppCandidates(),
             (QStringList{u"/Applications/Codex.app"_s, u"/Applications/ChatGPT.app"_s}));
  }

  void readerKeepsEveryValueType_data() {
    QTest::addColumn<bool>("binary");
    QTest::newRow("XML") << false;
    QTest::newRow("binary") << true;
  }

  void readerKeepsEveryValueType() {
    QFETCH(bool, binary);
    // Both rows start from the same XML and expect the same result, so the two file forms have to
    // decode alike.
    const QByteArray xml = xmlPlist(everyTypeXml());
    const QByteArray bytes = binary ? binaryPlist(xml) : xml;
    // Stops here with a clear message if the conversion failed; binaryPlist() would have returned
    // an empty array, and the later comparison would seem to blame the reader.
    if (binary) QVERIFY2(bytes.startsWith("bplist00"), "libplist made no binary property list");

    TestDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"Info.plist"_s);
    QVERIFY(writeFile(path, bytes));
    // Comparing descriptions makes a mismatch readable, and a failed read shows up as "absent"
    // against the full expected text.
    QCOMPARE(describe(makePropertyListReader()->readDictionary(path)),
             describe(QVariant(everyTypeExpected())));
  }

  void readerRejects_data() {
    // The optional separates no file at all (nullopt) from a file with no bytes in it.
    QTest::addColumn<std::optional<QByteArray>>("contents");
    const auto row = [](const char* name, std::optional<QByteArray> contents) {
      QTest::newRow(name) << std::move(contents);
    };
    row("missing file", std::nullopt);
    row("empty file", QByteArray());
    row("garbage bytes", QByteArray::fromHex("00ff13") + "garbage, not a property list\x7f");
    row("JSON", QByteArray("{\"CorvaneServerURL\": \"http://127.0.0.1:8080\"}"));
    // This row and the next two are valid property lists with the wrong top level. In the binary
    // one a dictionary sits inside the array, and the reader must not pick it out.
    row("XML array at the top", xmlPlist("<array><string>CorvaneServerURL</string></array>"));
    row("XML string at the top", xmlPlist("<string>CorvaneServerURL</string>"));
    row("binary array at the top",
        binaryPlist(xmlPlist("<array><dict><key>A</key><true/></dict></array>")));
    // The right signature with nothing behind it: recognising the format is not enough to accept
    // the file.
    row("binary header alone", QByteArray("bplist00"));
  }

  void readerRejects() {
    QFETCH(std::optional<QByteArray>, contents);
    TestDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"Info.plist"_s);
    // Without contents nothing is written, so the path handed to the reader does not exist.
    if (contents) QVERIFY(writeFile(path, *contents));
    // Expects "absent" and not "{}": a reader that answered bad input with an empty dictionary
    // would fail, as callers could not tell it from a real empty list.
    QCOMPARE(describe(makePropertyListReader()->readDictionary(path)), u"absent"_s);
  }

  void readerRejectsAFolder() {
    TestDir dir;
    QVERIFY(dir.isValid());
    // The path exists but is a folder, so a mere existence check would not be enough to reject it.
    QVERIFY(QDir(dir.path()).mkdir(u"Info.plist"_s));
    QVERIFY(!makePropertyListReader()->readDictionary(dir.filePath(u"Info.plist"_s)));
  }

  // The path the application takes: its Info.plist file, the reader, then the settings.
  void infoPlistFile_data() {
    // `entries` holds raw XML members that infoPlistFile() places inside a dictionary. The
    // remaining columns are the expected settings, with the flags as the text made by flags().
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("serverURL");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("codexHome");
    QTest::addColumn<QStringList>("desktopApps");

    // Entities are decoded first and the ends trimmed afterwards: " login &amp; bills\n" becomes "
    // login & bills\n" and then "login & bills". The last two keys carry a string and an integer
    // where a Boolean belongs, so they must leave their flags off.
    const QByteArray configured =
        "  <key>CorvaneServerURL</key>\n"
        "  <string>http://127.0.0.1:8080/api?a=1&amp;b=&lt;2&gt;</string>\n"
        "  <key>CorvaneVerificationScenario</key>\n  <string> login &amp; bills\n</string>\n"
        "  <key>CorvaneCodexHome</key>\n  <string>  ~/codex &amp; more\t</string>\n"
        "  <key>CorvaneDesktopAppPath</key>\n  <string>/opt/Codex &amp; Co.app</string>\n"
        "  <key>CorvaneTrialMode</key>\n  <true/>\n"
        "  <key>CorvaneIsolatedVerification</key>\n  <string>true</string>\n"
        "  <key>CorvaneEnableKeyMode</key>\n  <integer>1</integer>\n";
    // Only the trial flag is expected. Building the text through flags() keeps its format in one
    // place.
    LauncherSettings trialOnly;
    trialOnly.isTrial = true;
    for (const bool binary : {false, true}) {
      QTest::addRow("every key set, %s", binary ? "binary" : "XML")
          << configured << binary << u"http://127.0.0.1:8080/api?a=1&b=<2>"_s << flags(trialOnly)
          << u"login & bills"_s << u"~/codex & more"_s << QStringList{u"/opt/Codex & Co.app"_s};
    }

    // No string key is present, so address, scenario and both paths must fall back, this time
    // after a real file has been read.
    const QByteArray cmakeDefaults =
        "  <key>CorvaneTrialMode</key>\n  <false/>\n"
        "  <key>CorvaneIsolatedVerification</key>\n  <false/>\n"
        "  <key>CorvaneEnableKeyMode</key>\n  <true/>\n";
    LauncherSettings keyModeOnly;
    keyModeOnly.enableCorvaneSwitching = true;
    QTest::newRow("only the Boolean keys")
        << cmakeDefaults << false << defaultServerBaseURL() << flags(keyModeOnly) << QString()
        << QDir::homePath() + u"/.codex"_s
        << QStringList{u"/Applications/Codex.app"_s, u"/Applications/ChatGPT.app"_s};
  }

  void infoPlistFile() {
    QFETCH(QByteArray, entries);
    QFETCH(bool, binary);
    // The extra CFBundleExecutable entry stands for the bundle's ordinary keys, which the settings
    // must ignore.
    const QByteArray xml =
        xmlPlist("<dict>\n  <key>CFBundleExecutable</key>\n  <string>Corvane</string>\n" + entries +
                 "</dict>");
    TestDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"Info.plist"_s);
    QVERIFY(writeFile(path, binary ? binaryPlist(xml) : xml));

    const auto info = makePropertyListReader()->readDictionary(path);
    // QVERIFY leaves the test when it fails, so the optional is never dereferenced while empty.
    QVERIFY(info.has_value());
    const LauncherSettings settings = settingsFromInfoDictionary(*info);
    // QTEST looks up the expected value by column name and by the type of the actual value, so
    // each column's declared type has to match its setting exactly.
    QTEST(settings.serverBaseURL, "serverURL");
    QTEST(flags(settings), "flags");
    QTEST(settings.verificationScenario, "scenario");
    QTEST(settings.codexHomeURL(), "codexHome");
    QTEST(settings.desktopAppCandidates(), "desktopApps");
  }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(LauncherConfigurationTest)
#include "launcher_configuration_test.moc"
