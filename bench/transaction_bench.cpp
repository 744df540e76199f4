// Benchmark: the launcher's configuration transaction on a prepared Codex home, without the waits
// for Codex to quit and without starting it. The transaction is what configuration_flow.cpp runs
// on its workers one after the other: the write step (backups, model-catalog, configure), the
// adoption of the conversations (one migrate with the session files, from every provider it
// finds), verify and the clean-up of the backups: for a home switched for the first time, and for
// one switched before and back (its conversations carry their slots: the second switch). Prints
// each figure with its target, the median of the runs and their ratio, all from this one run; it is
// not a test.
//
//   transaction_bench HOME [--runs N] [--helper PATH]
//
// Every run works on fresh copies of HOME made beside it (so on the same file system), synced to
// disk before the clock starts. One copy goes through the launcher's own functions for the whole;
// the other gets the same helper command lines one by one, each timed alone; a third has its
// session files replaced by cp and rm, the floor of any replacement, printed beside the whole. A
// copy of the home switched once and back goes through the whole again, beside the floor of a
// switch in place: one 4 KiB block of each session file read and written back, one sync.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_table.h"
#include "codex/adoption.h"
#include "codex/codex_login.h"
#include "codex/config_transaction.h"
#include "codex/helper_commands.h"
#include "codex/helper_runner.h"

using namespace corvane::launcher;

namespace {

// What the launcher would hold after fetching the gateway's models: the ids it trusts, the model
// written into the configuration, the gateway and a key.
const QStringList kModelIDs = {
    QStringLiteral("gpt-6.3-astra"), QStringLiteral("gpt-6.2-sol"),
    QStringLiteral("gpt-5.6-sol"),   QStringLiteral("gpt-5.6-terra"),
    QStringLiteral("gpt-5.6-luna"),  QStringLiteral("gpt-5.6"),
    QStringLiteral("gpt-5.5"),       QStringLiteral("gpt-5.4"),
    QStringLiteral("gpt-5.4-mini"),  QStringLiteral("gpt-5.3-codex-spark"),
    QStringLiteral("gpt-5.2"),       QStringLiteral("gpt-5.1"),
    QStringLiteral("gpt-6.1-nova")};
const QString kModel = QStringLiteral("gpt-5.6-terra");
const QString kGateway = QStringLiteral("https://api.corvane.com/v1");
const QString kKey = QStringLiteral("sk-bench-0123456789abcdef");
constexpr double kTargetMs = 500;
constexpr double kSecondTargetMs = 300;

[[noreturn]] void die(const QString& message) {
  std::fprintf(stderr, "transaction_bench: %s\n", qUtf8Printable(message));
  std::exit(1);
}

double msSince(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A fresh copy of `home` at `to`, on disk before anything is measured: the helper syncs what it
// writes, and pages the copy left dirty would otherwise be written back during the runs.
void copyHome(const QString& home, const QString& to) {
  std::error_code error;
  std::filesystem::copy(
      QFile::encodeName(home).constData(), QFile::encodeName(to).constData(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
      error);
  if (error)
    die(QStringLiteral("copying %1: %2").arg(home, QString::fromStdString(error.message())));
  ::sync();
}

QJsonObject reportOf(const QString& output, const char* command) {
  const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8());
  if (!document.isObject()) die(QStringLiteral("%1 printed no report").arg(QLatin1String(command)));
  return document.object();
}

qint64 countOf(const QJsonObject& report, const char* name) {
  return static_cast<qint64>(report.value(QLatin1String(name)).toDouble());
}

qint64 rowsOf(const QJsonObject& inspection) {
  qint64 rows = 0;
  for (const QJsonValue& entry :
       inspection.value(QStringLiteral("state_provider_counts")).toArray()) {
    rows += static_cast<qint64>(entry.toObject().value(QStringLiteral("count")).toDouble());
  }
  return rows;
}

// Milliseconds of each figure, one entry per measured run.
using Timings = std::map<std::string, std::vector<double>>;

// What the migration of the first run changed, printed with its row.
struct Work {
  qint64 sessionFiles = 0;
  qint64 rows = 0;
  qint64 filesChanged = 0;
  qint64 rowsChanged = 0;
  qint64 modelsChanged = 0;
};

// The transaction through the launcher's functions, in configuration_flow.cpp's order, its figures
// under names beginning with `prefix`; the manifest of its adoption.
QString runWhole(const QString& helper, const QString& home, Timings& timings,
                 const std::string& prefix = "") {
  QElapsedTimer whole;
  QElapsedTimer step;
  whole.start();
  step.start();
  const auto written =
      writeCodexConfig({helper, home, newTransactionID(), kModelIDs, kGateway, kModel, kKey});
  if (!written) die(written.error().text());
  const double writeMs = msSince(step);

  step.restart();
  const AdoptionOutcome adopted =
      adoptExistingConversations({helper, home, kModelIDs, kModel, true});
  const double adoptMs = msSince(step);
  if (!adopted.manifest) {
    die(QStringLiteral("adoption named no manifest: %1")
            .arg(adopted.status.value_or(QStringLiteral("no status"))));
  }

  step.restart();
  if (auto run = runCorvaneHelper(helper, helper_commands::verify(home)); !run) {
    die(QStringLiteral("verify: ") + run.error().message);
  }
  cleanupSuccessfulTransaction(*written);
  const double finishMs = msSince(step);
  const double wholeMs = msSince(whole);

  timings[prefix + "write"].push_back(writeMs);
  timings[prefix + "adopt"].push_back(adoptMs);
  timings[prefix + "finish"].push_back(finishMs);
  timings[prefix + "whole"].push_back(wholeMs);
  return *adopted.manifest;
}

// `home` switched onto the line and back as the launcher does it (restore, then native): its
// conversations keep the slots the first switch left.
void switchOnceAndBack(const QString& helper, const QString& home) {
  Timings ignored;
  const QString manifest = runWhole(helper, home, ignored);
  if (auto run = runCorvaneHelper(helper, helper_commands::restore(home, manifest)); !run)
    die(QStringLiteral("restore: ") + run.error().message);
  if (auto run = runCorvaneHelper(helper, helper_commands::native(home, kKey)); !run)
    die(QStringLiteral("native: ") + run.error().message);
}

// One helper run, timed alone; its output.
QString timedRun(const QString& helper, const HelperCall& call, const char* name,
                 Timings& timings) {
  QElapsedTimer timer;
  timer.start();
  auto run = runCorvaneHelper(helper, call);
  const double ms = msSince(timer);
  if (!run) die(QLatin1String(name) + QStringLiteral(": ") + run.error().message);
  timings[name].push_back(ms);
  return *run;
}

// The same helper command lines as the transaction, each one timed.
// The floor of replacing the session files, which no atomic replacement goes below: a copy of
// each under a new name, the old ones removed (their blocks freed, which costs milliseconds a file
// on a disk mounted with online discard), and one sync.
std::vector<std::filesystem::path> sessionFiles(const QString& home) {
  std::vector<std::filesystem::path> files;
  for (const char* name : {"sessions", "archived_sessions"}) {
    const std::filesystem::path folder =
        std::filesystem::path(QFile::encodeName(home).constData()) / name;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
      if (it->is_regular_file() && it->path().extension() == ".jsonl") files.push_back(it->path());
  }
  return files;
}

void replaceFloor(const QString& home, Timings& timings) {
  const std::vector<std::filesystem::path> files = sessionFiles(home);
  QElapsedTimer timer;
  timer.start();
  for (const auto& file : files) {
    std::error_code error;
    std::filesystem::copy_file(file, file.string() + ".copy", error);
    if (error || !std::filesystem::remove(file, error) || error)
      die(QStringLiteral("replacing %1").arg(QString::fromStdString(file.string())));
  }
  ::sync();
  timings["floor"].push_back(msSince(timer));
}

// The floor of a switch in place: the first 4 KiB block of each session file read and written
// back, and one sync.
void inPlaceFloor(const QString& home, Timings& timings) {
  const std::vector<std::filesystem::path> files = sessionFiles(home);
  QElapsedTimer timer;
  timer.start();
  for (const auto& file : files) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    char block[4096];
    const ssize_t read = fd < 0 ? -1 : ::pread(fd, block, sizeof block, 0);
    if (read < 0 || ::pwrite(fd, block, static_cast<std::size_t>(read), 0) != read)
      die(QStringLiteral("rewriting a block of %1").arg(QString::fromStdString(file.string())));
    ::close(fd);
  }
  ::sync();
  timings["slot-floor"].push_back(msSince(timer));
}

Work runSteps(const QString& helper, const QString& home, Timings& timings) {
  const QString catalog = home + QStringLiteral("/corvane-model-catalog.json");
  const QString pending = home + QStringLiteral("/.corvane-model-catalog.pending-") +
                          newTransactionID() + QStringLiteral(".json");
  timedRun(helper, helper_commands::modelCatalog(home, pending, kModelIDs), "model-catalog",
           timings);
  if (std::rename(QFile::encodeName(pending).constData(), QFile::encodeName(catalog).constData())) {
    die(QStringLiteral("cannot move the catalog into place"));
  }
  timedRun(
      helper,
      helper_commands::configure(home, kGateway, kModel, catalog, chatGPTAccountOnDisk(home), kKey),
      "configure", timings);
  const QJsonObject migration =
      reportOf(timedRun(helper, helper_commands::migrateAllSources(home, false, kModelIDs, kModel),
                        "migrate", timings),
               "migrate");
  const QJsonObject inspection = migration.value(QStringLiteral("before")).toObject();
  timedRun(helper, helper_commands::verify(home), "verify", timings);

  Work work;
  work.sessionFiles = countOf(inspection, "session_files");
  work.rows = rowsOf(inspection);
  work.filesChanged = countOf(migration, "jsonl_files_changed");
  work.rowsChanged = countOf(migration, "state_rows_changed");
  work.modelsChanged = countOf(migration, "state_models_changed");
  return work;
}

QString fileSystemOf(const QString& path) {
  QFile mounts(QStringLiteral("/proc/self/mounts"));
  if (!mounts.open(QIODevice::ReadOnly)) return QStringLiteral("unknown file system");
  // The longest mount point that holds the path.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  QString best;
  QString type = QStringLiteral("unknown file system");
  for (const QByteArray& line : mounts.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 3) continue;
    const QString point = QString::fromUtf8(fields[1]);
    const bool holds = canonical == point || canonical.startsWith(point + QLatin1Char('/')) ||
                       point == QStringLiteral("/");
    if (holds && point.size() >= best.size()) {
      best = point;
      type = QString::fromUtf8(fields[2]);
    }
  }
  return type;
}

qint64 sessionBytes(const QString& home) {
  qint64 bytes = 0;
  QDirIterator files(home + QStringLiteral("/sessions"), {QStringLiteral("*.jsonl")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext())
    bytes += QFileInfo(files.next()).size();
  return bytes;
}

void row(const std::string& figure, const std::string& target, const std::string& measured,
         const std::string& ratio) {
  std::printf("%-62s %-10s %-10s %s\n", figure.c_str(), target.c_str(), measured.c_str(),
              ratio.c_str());
}

std::string ms(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", value);
  return text;
}

std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString home;
  QString helper = QStringLiteral(CORVANE_HELPER_BINARY);
  int runs = 5;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--runs") && i + 1 < args.size()) {
      runs = args[++i].toInt();
    } else if (args[i] == QStringLiteral("--helper") && i + 1 < args.size()) {
      helper = args[++i];
    } else if (home.isEmpty() && !args[i].startsWith(QLatin1Char('-'))) {
      home = args[i];
    } else {
      home.clear();
      break;
    }
  }
  if (home.isEmpty() || runs < 1) {
    std::fprintf(stderr, "usage: transaction_bench HOME [--runs N] [--helper PATH]\n");
    return 2;
  }
  home = QFileInfo(home).absoluteFilePath();
  if (!QFileInfo(home).isDir()) die(QStringLiteral("no Codex home at ") + home);

  QTemporaryDir work(QFileInfo(home).absolutePath() + QStringLiteral("/transaction-runs-XXXXXX"));
  if (!work.isValid()) die(QStringLiteral("cannot create a folder beside ") + home);

  // The home as a second switch finds it.
  const QString primed = work.filePath(QStringLiteral("primed"));
  copyHome(home, primed);
  switchOnceAndBack(helper, primed);

  // One run before the measured ones brings the helper and Qt into the page cache.
  Timings timings;
  Work firstRun;
  for (int run = 0; run <= runs; ++run) {
    const QString whole = work.filePath(QStringLiteral("whole-%1").arg(run));
    const QString steps = work.filePath(QStringLiteral("steps-%1").arg(run));
    Timings ignored;
    Timings& into = run == 0 ? ignored : timings;
    copyHome(home, whole);
    runWhole(helper, whole, into);
    QDir(whole).removeRecursively();
    copyHome(home, steps);
    const Work done = runSteps(helper, steps, into);
    if (run == 1) firstRun = done;
    QDir(steps).removeRecursively();
    const QString floor = work.filePath(QStringLiteral("floor-%1").arg(run));
    copyHome(home, floor);
    replaceFloor(floor, into);
    QDir(floor).removeRecursively();
    const QString second = work.filePath(QStringLiteral("second-%1").arg(run));
    copyHome(primed, second);
    runWhole(helper, second, into, "second-");
    QDir(second).removeRecursively();
    const QString inPlace = work.filePath(QStringLiteral("in-place-%1").arg(run));
    copyHome(primed, inPlace);
    inPlaceFloor(inPlace, into);
    QDir(inPlace).removeRecursively();
    std::fprintf(stderr, "run %d of %d done%s\n", run, runs, run == 0 ? " (warm-up)" : "");
  }

  char load[64] = {};
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(load, sizeof load, file)) load[0] = 0;
    std::fclose(file);
  }
  std::printf("home     : %lld session files (%.1f MiB), %lld threads rows, %lld model ids\n",
              static_cast<long long>(firstRun.sessionFiles),
              static_cast<double>(sessionBytes(home)) / (1024 * 1024),
              static_cast<long long>(firstRun.rows), static_cast<long long>(kModelIDs.size()));
  std::printf(
      "runs     : median of %d (after 1 warm-up run), copies on %s, %ld cores, load %.14s\n", runs,
      qUtf8Printable(fileSystemOf(work.path())), sysconf(_SC_NPROCESSORS_ONLN), load);
  std::printf("\n");
  row("figure", "target", "measured", "ratio");
  const auto each = [&](const char* name, const std::string& figure) {
    row(figure, "-", ms(median(timings[name])), "-");
  };
  each("model-catalog", "helper model-catalog");
  each("configure", "helper configure");
  char migrate[96];
  std::snprintf(
      migrate, sizeof migrate, "helper migrate (%lld files, %lld rows, %lld models changed)",
      static_cast<long long>(firstRun.filesChanged), static_cast<long long>(firstRun.rowsChanged),
      static_cast<long long>(firstRun.modelsChanged));
  each("migrate", migrate);
  each("verify", "helper verify");
  std::vector<double> sums(static_cast<std::size_t>(runs), 0.0);
  for (const char* name : {"model-catalog", "configure", "migrate", "verify"}) {
    for (int i = 0; i < runs; ++i)
      sums[static_cast<std::size_t>(i)] += timings[name][static_cast<std::size_t>(i)];
  }
  row("  the four helper runs, one after the other", "-", ms(median(sums)), "-");
  each("write", "write step: backups, model-catalog, configure");
  each("adopt", "adoption: migrate");
  each("finish", "verify, clean-up of the backups");
  const double whole = median(timings["whole"]);
  row("whole transaction, without the quit waits", "< 500 ms", ms(whole), fixed(whole / kTargetMs));
  append_bench_row("configuration transaction, 1,000 conversations, no quit waits", "< 500 ms",
                   ms(whole), fixed(whole / kTargetMs));
  // Rewriting a session file replaces it, and the blocks of the file replaced are freed: a cost
  // of the disk that the target does not know of. Printed beside it, and what the rest comes to.
  const double floor = median(timings["floor"]);
  row("  floor: cp of the session files, rm of the old ones, sync", "-", ms(floor), "-");
  row("whole transaction less that floor", "< 500 ms", ms(whole - floor),
      fixed((whole - floor) / kTargetMs));
  append_bench_row("configuration transaction less the floor of replacing its files", "< 500 ms",
                   ms(whole - floor), fixed((whole - floor) / kTargetMs));

  // The run that takes the largest share of the five.
  const char* largest = "model-catalog";
  for (const char* name : {"configure", "migrate", "verify"}) {
    if (median(timings[name]) > median(timings[largest])) largest = name;
  }
  std::printf("\nlargest helper run: %s, %.0f %% of the four runs together\n", largest,
              100.0 * median(timings[largest]) / median(sums));

  // The second switch: the conversations' slots are written in place.
  std::printf("\nsecond switch (the home switched once and back before)\n");
  each("second-adopt", "adoption: migrate");
  const double second = median(timings["second-whole"]);
  row("whole transaction, without the quit waits", "< 300 ms", ms(second),
      fixed(second / kSecondTargetMs));
  append_bench_row("configuration transaction, second switch, 1,000 conversations", "< 300 ms",
                   ms(second), fixed(second / kSecondTargetMs));
  row("  floor: a 4 KiB block read and written back per file, sync", "-",
      ms(median(timings["slot-floor"])), "-");
  return 0;
}
