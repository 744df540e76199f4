// Benchmark: the launcher downloading and verifying a large Codex Desktop installer from devgateway
// on 127.0.0.1 (streamed to a temporary file, hashed in chunks, saved to Downloads). Prints the
// resident memory of the idle, signed-in launcher, the peak during the download and their
// difference against its target of 50 MB; it is not a test.
//
//   download_bench [--mib N]    installer size in MiB (default 200)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/launcher_view_model.h"
#include "bench_table.h"
#include "devgateway_server.h"
#include "memory_platform.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

constexpr double kTargetMB = 50;
const QString kPhone = QStringLiteral("13800138000");

[[noreturn]] void die(const QString& message) {
  std::fprintf(stderr, "download_bench: %s\n", qUtf8Printable(message));
  std::exit(1);
}

// A "VmRSS"/"VmHWM" figure of /proc/self/status in MB (10^6 bytes).
double statusMB(const char* name) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) die(QStringLiteral("cannot read /proc/self/status"));
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith(name)) continue;
    const QByteArray kib = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0);
    return kib.toDouble() * 1024 / 1e6;
  }
  die(QStringLiteral("no %1 in /proc/self/status").arg(QLatin1String(name)));
}

// Starts the peak ("VmHWM") over from the current resident size.
void resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
    die(QStringLiteral("cannot reset the peak through /proc/self/clear_refs"));
}

bool wait(const std::function<bool()>& done, int ms) {
  return QTest::qWaitFor(done, ms);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 mib = 200;
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 2 && args[0] == QStringLiteral("--mib")) {
    mib = args[1].toLongLong();
  } else if (!args.isEmpty()) {
    std::fprintf(stderr, "usage: download_bench [--mib N]\n");
    return 2;
  }
  if (mib < 1) die(QStringLiteral("the size must be at least 1 MiB"));

  // The temporary download and Downloads lie in a folder of this run, removed at the end.
  QTemporaryDir work;
  if (!work.isValid()) die(QStringLiteral("cannot create a temporary folder"));
  qputenv("TMPDIR", QFile::encodeName(work.path()));

  DevGatewayServer gateway;
  if (!gateway.isRunning()) die(QStringLiteral("devgateway did not start: ") + gateway.failure());
  MemoryPlatform platform;
  platform.downloadsStore->folder = work.filePath(QStringLiteral("Downloads"));
  LauncherSettings settings;
  settings.serverBaseURL = gateway.baseURL();
  settings.isTrial = true;  // the installer is served over loopback HTTP
  settings.configuredDesktopApp = QStringLiteral("/nonexistent/Codex.app");
  LauncherViewModel model(settings, platform.services);

  gateway.seedAccount(QJsonObject{{QStringLiteral("account"), kPhone},
                                  {QStringLiteral("password"), QStringLiteral("secret1")}});
  model.session().setAccount(kPhone);
  model.session().checkAccountStatus(true);
  if (!wait([&] { return model.session().accountExists().has_value(); }, 15000))
    die(QStringLiteral("no account status"));
  model.session().setPassword(QStringLiteral("secret1"));
  model.session().submitAccount();
  if (!wait([&] { return model.session().loggedIn(); }, 15000))
    die(QStringLiteral("sign-in failed"));

  const qint64 size = mib * 1024 * 1024;
  const auto release =
      gateway.call("PUT", QStringLiteral("/__test/desktop-release"),
                   QJsonDocument(QJsonObject{{QStringLiteral("size"), size}}).toJson());
  if (release.status != 200)
    die(QStringLiteral("release refused: ") + QString::fromUtf8(release.body));

  // Idle: signed in, balance and catalog loaded, nothing else under way.
  QTest::qWait(1000);
  const double idle = statusMB("VmRSS:");
  resetPeak();

  QElapsedTimer timer;
  timer.start();
  model.installer().downloadDesktop();
  if (!wait([&] { return model.installer().desktopDownloadActive(); }, 15000))
    die(QStringLiteral("the download did not start: ") + model.statusLine().text());
  if (!wait([&] { return !model.installer().desktopDownloadActive(); }, 300000))
    die(QStringLiteral("the download did not end in 300 s"));
  const double seconds = timer.elapsed() / 1000.0;
  const double peak = statusMB("VmHWM:");
  const QString saved = model.installer().lastDownloadedDesktopPath();
  if (saved.isEmpty() || QFileInfo(saved).size() != size)
    die(QStringLiteral("the installer was not saved: ") + model.statusLine().text());

  const auto row = [](const char* figure, const char* target, const QString& measured,
                      const QString& ratio) {
    std::printf("%-52s %-10s %-12s %s\n", figure, target, qUtf8Printable(measured),
                qUtf8Printable(ratio));
  };
  std::printf("installer: %lld MiB from devgateway on 127.0.0.1, %.1f s (%.0f MiB/s), verified\n\n",
              static_cast<long long>(mib), seconds, static_cast<double>(mib) / seconds);
  row("figure", "target", QStringLiteral("measured"), QStringLiteral("ratio"));
  row("resident memory of the idle launcher", "-",
      QString::number(idle, 'f', 1) + QStringLiteral(" MB"), QStringLiteral("-"));
  row("peak resident memory during the download", "-",
      QString::number(peak, 'f', 1) + QStringLiteral(" MB"), QStringLiteral("-"));
  append_bench_row(
      "installer download and check (" + std::to_string(mib) + " MiB): peak above idle", "< 50 MB",
      QString::number(peak - idle, 'f', 1).toStdString() + " MB",
      QString::number((peak - idle) / kTargetMB, 'f', 2).toStdString());
  row("download and verify: peak above idle", "< 50 MB",
      QString::number(peak - idle, 'f', 1) + QStringLiteral(" MB"),
      QString::number((peak - idle) / kTargetMB, 'f', 2));
  return 0;
}
