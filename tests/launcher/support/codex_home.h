// Real Codex homes for launcher tests: a configuration, Codex's models cache, and optionally a
// recorded conversation with its row in a state database of Codex's own schema. The real
// corvane-helper, and a stand-in that fails chosen commands and hands the rest to it.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "codex_app_server.h"

namespace corvane::launcher::test {

inline const QString kProjectFixtures = QStringLiteral(CORVANE_FIXTURES_DIR);
inline const QString kRealHelper = QStringLiteral(CORVANE_HELPER_BINARY);
inline const QString kRecordedSessionID = QStringLiteral("01a277ee-2d8f-7492-9a45-7fb12575e179");

inline QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    qFatal("cannot write %s", qPrintable(path));
  }
}

// Names of every file below `dir`, relative to it, sorted.
inline QStringList filesBelow(const QString& dir) {
  QStringList names;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext())
    names.append(QDir(dir).relativeFilePath(it.next()));
  names.sort();
  return names;
}

inline bool runSql(const QString& database, const QByteArray& sql) {
  QProcess sqlite;
  sqlite.start(QStringLiteral("sqlite3"), {database});
  sqlite.write(".timeout 10000\n" + sql);
  sqlite.closeWriteChannel();
  const bool ran = sqlite.waitForFinished(20000) && sqlite.exitCode() == 0;
  if (!ran)
    qWarning("sqlite3 %s: %s", qPrintable(database), sqlite.readAllStandardError().constData());
  return ran;
}

inline QString providerOfRow(const QString& database) {
  QProcess sqlite;
  sqlite.start(QStringLiteral("sqlite3"),
               {database, QStringLiteral("SELECT model_provider FROM threads;")});
  sqlite.waitForFinished(20000);
  return QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
}

// The provider named in a session file's first line.
inline bool sessionNamesProvider(const QString& file, const QString& provider) {
  return readBytes(file).split('\n').first().contains(QByteArray("\"model_provider\":\"") +
                                                      provider.toUtf8() + '"');
}

// Every file below `root` with its bytes and permissions, keyed by relative path, except those
// whose path `setAside` matches.
struct SnapshotEntry {
  QByteArray bytes;
  QFileDevice::Permissions permissions;
  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};
using HomeSnapshot = QMap<QString, SnapshotEntry>;

// A session file's bytes without the spaces outside JSON strings in its first line: the first
// switch of a conversation leaves a slot of spaces after its provider there, which the way back
// keeps, and Codex writes its first lines compact.
inline QByteArray withoutSlack(const QByteArray& bytes) {
  const qsizetype end = bytes.contains('\n') ? bytes.indexOf('\n') : bytes.size();
  QByteArray out;
  bool inString = false;
  for (qsizetype i = 0; i < end; ++i) {
    const char c = bytes[i];
    if (inString && c == '\\' && i + 1 < end) {
      out.append(c).append(bytes[++i]);
      continue;
    }
    if (c == '"') inString = !inString;
    if (inString || c != ' ') out.append(c);
  }
  return out + bytes.mid(end);
}

// Session files are compared without their slack (see withoutSlack).
inline HomeSnapshot homeSnapshot(const QString& root, const QRegularExpression& setAside) {
  HomeSnapshot snapshot;
  for (const QString& name : filesBelow(root)) {
    if (setAside.match(name).hasMatch()) continue;
    const QString path = root + u'/' + name;
    const bool session =
        (name.startsWith(u"sessions/") || name.startsWith(u"archived_sessions/")) &&
        name.endsWith(u".jsonl");
    const QByteArray bytes = readBytes(path);
    snapshot.insert(name, {session ? withoutSlack(bytes) : bytes, QFile::permissions(path)});
  }
  return snapshot;
}

// The names whose entries differ between two snapshots.
inline QStringList snapshotDifferences(const HomeSnapshot& before, const HomeSnapshot& after) {
  QStringList names;
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    if (after.value(it.key()) != it.value() || !after.contains(it.key())) names.append(it.key());
  }
  for (auto it = after.cbegin(); it != after.cend(); ++it) {
    if (!before.contains(it.key())) names.append(it.key());
  }
  return names;
}

// Every row of the state database's threads table, in id order.
inline QString threadRows(const QString& database) {
  QProcess sqlite;
  sqlite.start(QStringLiteral("sqlite3"),
               {database, QStringLiteral("SELECT * FROM threads ORDER BY id;")});
  sqlite.waitForFinished(20000);
  return QString::fromUtf8(sqlite.readAllStandardOutput());
}

// The files below `root` whose bytes contain `secret`.
inline QStringList filesHolding(const QString& root, const QString& secret) {
  QStringList holding;
  for (const QString& name : filesBelow(root)) {
    if (readBytes(root + u'/' + name).contains(secret.toUtf8())) holding.append(name);
  }
  return holding;
}

// A stand-in helper in `dir` that fails the named commands with "Error: <command> refused",
// lets the real helper do all the work of the `stoppedAfter` commands and then dies of SIGKILL
// before it can report (a helper stopped at its very end), and hands every other command to the
// real helper.
inline QString failingHelper(const QTemporaryDir& dir, const QStringList& failing,
                             const QStringList& stoppedAfter = {}) {
  const QString path = dir.filePath(QStringLiteral("failing-helper"));
  QByteArray script = "#!/bin/sh\ncase \"$1\" in\n";
  for (const QString& command : failing) {
    script += command.toUtf8() + ") echo \"Error: " + command.toUtf8() + " refused\"; exit 1;;\n";
  }
  for (const QString& command : stoppedAfter) {
    script += command.toUtf8() + ") '" + kRealHelper.toUtf8() +
              "' \"$@\" >/dev/null 2>&1; kill -KILL $$;;\n";
  }
  script += "esac\nexec '" + kRealHelper.toUtf8() + "' \"$@\"\n";
  writeBytes(path, script);
  QFile::setPermissions(path,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// A Codex home at `path`: the everyday configuration, the models cache, optionally a catalog and
// a recorded `openai` conversation (session file and state row).
struct CodexHomeFiles {
  QString path;

  [[nodiscard]] QString config() const { return path + QStringLiteral("/config.toml"); }
  [[nodiscard]] QString catalog() const {
    return path + QStringLiteral("/corvane-model-catalog.json");
  }
  [[nodiscard]] QString database() const { return path + QStringLiteral("/state_5.sqlite"); }
  [[nodiscard]] QString session() const {
    return path + QStringLiteral("/sessions/2026/12/15/rollout-2026-12-15T04-20-27-") +
           kRecordedSessionID + QStringLiteral(".jsonl");
  }

  void writeConfigAndCache() const {
    writeBytes(config(), readBytes(kProjectFixtures + QStringLiteral("/configs/everyday.toml")));
    writeBytes(path + QStringLiteral("/models_cache.json"),
               readBytes(kProjectFixtures + QStringLiteral("/codex/models_cache.json")));
  }

  // With `codexBinary`, Codex itself creates the state database (with its migration records,
  // so that it accepts the database later) and files the conversation; otherwise the tables come
  // from Codex's schema and the row is added here.
  void writeConversation(const QString& codexBinary = {}) const {
    writeBytes(session(),
               readBytes(kProjectFixtures + QStringLiteral("/codex/session_exec_openai.jsonl")));
    QByteArray schema = "PRAGMA journal_mode=WAL;\n" +
                        readBytes(kProjectFixtures + QStringLiteral("/codex/threads_schema.sql"));
    if (!codexBinary.isEmpty()) {
      const CodexAppServer codex(codexBinary, path);
      if (!codex.isRunning()) qFatal("codex app-server: %s", qPrintable(codex.failure()));
      schema.clear();
    }
    if (!runSql(database(),
                schema +
                    "\nINSERT OR IGNORE INTO threads (id, rollout_path, created_at, updated_at, "
                    "source, "
                    "model_provider, cwd, title, sandbox_policy, approval_mode, model) VALUES ('" +
                    kRecordedSessionID.toUtf8() + "', '" + session().toUtf8() +
                    "', 1, 1, 'exec', 'openai', '/w', 't', 'p', 'a', 'gpt-6.3-astra');\n")) {
      qFatal("cannot create the state database in %s", qPrintable(path));
    }
  }
};

}  // namespace corvane::launcher::test
