// The launcher's memory protection in a child process of the test: dumpable and with a core limit
// before, neither after. The real bundle's process is checked in app_bundle_test.cpp.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include "platform/process_protection.h"

using namespace corvane::launcher;

namespace {

// What the child found, as its exit status.
enum Finding : int {
  kProtected = 0,
  kNotDumpableBefore = 10,
  kReportedFailure = 11,
  kStillDumpable = 12,
  kCoreLimitLeft = 13,
};

[[noreturn]] void childChecks() {
  // A core limit the protection has to lower, as a user's shell may set it.
  rlimit some{};
  ::getrlimit(RLIMIT_CORE, &some);
  some.rlim_cur = some.rlim_max;
  ::setrlimit(RLIMIT_CORE, &some);
  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) ::_exit(kNotDumpableBefore);
  if (!protectProcessMemory()) ::_exit(kReportedFailure);
  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(kStillDumpable);
  rlimit after{};
  if (::getrlimit(RLIMIT_CORE, &after) != 0 || after.rlim_cur != 0 || after.rlim_max != 0)
    ::_exit(kCoreLimitLeft);
  ::_exit(kProtected);
}

}  // namespace

class ProcessProtectionTest : public QObject {
  Q_OBJECT

 private slots:
  void protectsTheProcess() {
    rlimit core{};
    QCOMPARE(::getrlimit(RLIMIT_CORE, &core), 0);
    if (core.rlim_max == 0) QSKIP("the core limit is 0 already: nothing to lower");
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) childChecks();
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(kProtected));
  }
};

QTEST_APPLESS_MAIN(ProcessProtectionTest)
#include "process_protection_test.moc"
