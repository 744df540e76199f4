// Signals reach the listed process and no other: run as the first process of a PID namespace of
// its own (own_pid_namespace.sh), where the test can give a new process the id of one that ended,
// exactly in the moment between the launcher's checks and its signal.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTest>
#include <cerrno>

#include "platform/process_signal_linux.h"
#include "platform/process_table_linux.h"

using namespace corvane::launcher;

namespace {

// A child that waits, returned once it runs /bin/sleep (before that it is a copy of this test,
// with its signal handlers); -1 when it could not be started.
pid_t startSleeper() {
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(started[1]);
  char byte = 0;
  // The end of the pipe: the exec closed the child's copy of its writing end.
  while (pid > 0 && ::read(started[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  return pid;
}

// A child that waits, with the id `wanted` (free now): the namespace's last id is set just below.
pid_t startSleeperWithID(pid_t wanted) {
  QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
  if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(wanted - 1)) <= 0)
    return -1;
  last.close();
  return startSleeper();
}

ListedProcess listed(pid_t pid) {
  return listProcess(pid).value_or(ListedProcess{});
}

// Whether the child runs and has received no signal; it is left running.
bool untouched(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// The signal that ended the child (waiting for it), 0 when it ended otherwise.
int endingSignal(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

class ProcessSignalTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (::getpid() != 1) QSKIP("needs a PID namespace of its own (own_pid_namespace.sh)");
  }

  void theListedProcessReceivesIt() {
    const pid_t child = startSleeper();
    QVERIFY(child > 0);
    QVERIFY(processStartTime(child).has_value());
    QVERIFY(signalListedProcess(listed(child), SIGTERM, [](pid_t) { return true; }));
    QCOMPARE(endingSignal(child), SIGTERM);
  }

  // The checks run once the process is held: a process that is no longer ours, or a new one
  // under the listed id, gets nothing.
  void nothingWhenTheChecksFail() {
    const pid_t child = startSleeper();
    QVERIFY(child > 0);
    QVERIFY(!signalListedProcess(listed(child), SIGTERM, [](pid_t) { return false; }));
    QVERIFY(untouched(child));

    const ListedProcess before = listed(child);
    end(child);
    QVERIFY(!signalListedProcess(before, SIGTERM, [](pid_t) { return true; }));
    const pid_t successor = startSleeperWithID(before.pid);
    QCOMPARE(successor, before.pid);
    QVERIFY(!signalListedProcess(before, SIGTERM, [](pid_t) { return true; }));
    QVERIFY(untouched(successor));
    end(successor);
    QVERIFY(!signalListedProcess(ListedProcess{}, SIGTERM, [](pid_t) { return true; }));
  }

  // The listed process ends after the checks have passed and another takes its id before the
  // signal goes out: the signal is lost, never delivered to the newcomer.
  void aReusedIdNeverReceivesIt() {
    const pid_t child = startSleeper();
    QVERIFY(child > 0);
    const ListedProcess listedChild = listed(child);
    pid_t successor = -1;
    const bool delivered = signalListedProcess(listedChild, SIGTERM, [&](pid_t pid) {
      end(child);
      successor = startSleeperWithID(child);
      return pid == child;
    });
    QCOMPARE(successor, child);
    QVERIFY(!delivered);
    QVERIFY(untouched(successor));
    end(successor);
  }
};

QTEST_GUILESS_MAIN(ProcessSignalTest)
#include "process_signal_test.moc"
