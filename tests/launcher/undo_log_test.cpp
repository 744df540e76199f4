// The switch's undo log: newest first, every step even after a failure, and backups that go only
// when nothing failed.
#include <QTest>

#include "codex/undo_log.h"

using namespace corvane::launcher;
using namespace Qt::StringLiterals;

namespace {

// A step that records its name in `events` as it undoes, fails when `fails`, and records its
// discards.
UndoStep recordingStep(QStringList& events, const QString& name, bool fails) {
  return {[&events, name, fails]() -> std::optional<LauncherError> {
            events.append(u"undo "_s + name);
            if (fails) return LauncherError{u"Corvane.Files"_s, 1, name + u" failed"_s};
            return std::nullopt;
          },
          [&events, name] { events.append(u"discard "_s + name); },
          [&events, name] { events.append(u"drop "_s + name); }};
}

}  // namespace

class UndoLogTest : public QObject {
  Q_OBJECT

 private slots:
  void undo_data() {
    QTest::addColumn<QList<bool>>("fails");  // per step, oldest first
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("error");
    QTest::newRow("all undone, then the backups go")
        << QList<bool>{false, false, false}
        << QStringList{u"undo c"_s, u"undo b"_s, u"undo a"_s, u"drop c"_s, u"drop b"_s, u"drop a"_s}
        << QString();
    QTest::newRow("a failure keeps every backup and the rest are still undone")
        << QList<bool>{false, true, false} << QStringList{u"undo c"_s, u"undo b"_s, u"undo a"_s}
        << u"b failed"_s;
    QTest::newRow("the first failure, newest first, is the one reported")
        << QList<bool>{true, true, false} << QStringList{u"undo c"_s, u"undo b"_s, u"undo a"_s}
        << u"b failed"_s;
  }
  void undo() {
    QFETCH(QList<bool>, fails);
    QFETCH(QStringList, events);
    QFETCH(QString, error);
    QStringList seen;
    {
      UndoLog log;
      const QStringList names{u"a"_s, u"b"_s, u"c"_s};
      for (qsizetype i = 0; i < names.size(); ++i)
        log.push(recordingStep(seen, names[i], fails[i]));
      const auto failure = log.undo();
      QCOMPARE(failure ? failure->message : QString(), error);
    }
    // Undone once: the log's end undoes nothing more.
    QCOMPARE(seen, events);
  }

  // A committed log undoes nothing, even at its end, and drops its backups newest first.
  void commitDiscards() {
    QStringList seen;
    {
      UndoLog log;
      log.push(recordingStep(seen, u"a"_s, false));
      log.push(recordingStep(seen, u"b"_s, false));
      log.commit();
    }
    QCOMPARE(seen, (QStringList{u"discard b"_s, u"discard a"_s}));
  }

  // A log left without a verdict puts everything back.
  void abandonedLogUndoes() {
    QStringList seen;
    {
      UndoLog log;
      log.push(recordingStep(seen, u"a"_s, false));
      log.push(recordingStep(seen, u"b"_s, false));
    }
    QCOMPARE(seen, (QStringList{u"undo b"_s, u"undo a"_s, u"drop b"_s, u"drop a"_s}));
  }
};

QTEST_GUILESS_MAIN(UndoLogTest)
#include "undo_log_test.moc"
