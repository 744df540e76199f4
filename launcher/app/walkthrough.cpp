#include "app/walkthrough.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>
#include <chrono>
#include <functional>
#include <initializer_list>

#include "app/launcher_view_model.h"

namespace corvane::launcher {
namespace {

using namespace std::chrono_literals;

// Bounds of the steps: a reply of the local service, a whole sign-in, a whole switch (it runs the
// helper several times and may quit Codex first).
constexpr auto kWindowLimit = 10s;
constexpr auto kReplyLimit = 15s;
constexpr auto kSwitchLimit = 90s;

class Walkthrough {
 public:
  Walkthrough(QQuickWindow& window, LauncherViewModel& viewModel, QString folder)
      : window_(window), viewModel_(viewModel), folder_(std::move(folder)) {}

  // True when every step ended; otherwise failure() says which did not.
  bool run() { return prepare() && signIn() && openDashboard() && pressPrimaryButton(); }
  [[nodiscard]] const QString& failure() const { return failure_; }

 private:
  bool prepare() {
    if (!QDir().mkpath(folder_)) return fail(QStringLiteral("cannot create ") + folder_);
    window_.requestActivate();
    return waitFor(
        window_, "active", [](const QVariant& active) { return active.toBool(); }, kWindowLimit,
        QStringLiteral("the window did not become active"));
  }

  bool signIn() {
    if (!viewModel_.offersTrialAccount())
      return fail(QStringLiteral(
          "this build names no demo account to sign in with (CorvaneTrialMode, CorvaneTrialPhone "
          "and CorvaneTrialPassword in its Info.plist)"));
    QQuickItem* phone = item("phoneField");
    QQuickItem* password = item("passwordField");
    QQuickItem* submit = item("submitButton");
    if (phone == nullptr || password == nullptr || submit == nullptr) return false;
    if (!waitFor(*phone, "visible", isTrue, kReplyLimit,
                 QStringLiteral("the sign-in form did not show")) ||
        !type(*phone, viewModel_.trialPhone()) ||
        // The form asks the service whether the number is known; the button waits for the answer.
        !waitFor(*submit, "enabled", isTrue, kReplyLimit,
                 QStringLiteral("the account check did not answer")) ||
        !type(*password, viewModel_.trialPassword()) || !save(QStringLiteral("01-login.png")))
      return false;
    report(QStringLiteral("1 sign-in form filled"));
    return click(*submit);
  }

  // The picture shows what the account and the machine hold: it waits for the balance, the
  // spending and the bills, and for the check of Codex, whose row offers nothing before it.
  bool openDashboard() {
    if (!waitFor(viewModel_.session(), "loggedIn", isTrue, kReplyLimit,
                 QStringLiteral("the sign-in did not end")) ||
        !waitFor(viewModel_.billing(), "loading", isFalse, kReplyLimit,
                 QStringLiteral("the balance, spending and bills did not arrive")) ||
        !waitFor(viewModel_.installer(), "desktopChecked", isTrue, kReplyLimit,
                 QStringLiteral("the check for Codex did not end")))
      return false;
    QQuickItem* tile = item("launchTile");
    if (tile == nullptr ||
        !waitFor(*tile, "visible", isTrue, kWindowLimit,
                 QStringLiteral("the dashboard did not show")) ||
        !waitForFrame() || !save(QStringLiteral("02-dashboard.png")))
      return false;
    reportShown({"balanceAmount", "billsButton", "desktopStatus"},
                {"copyInstallCommandButton", "downloadLatestButton"});
    report(QStringLiteral("2 signed in, dashboard shown"));
    return true;
  }

  bool pressPrimaryButton() {
    QQuickItem* tile = item("launchTile");
    if (tile == nullptr) return false;
    // The switch may begin and end between two looks at the flag; the notification sees both.
    bool began = viewModel_.codexSwitch().switchingCodexMode();
    const QMetaObject::Connection seen = QObject::connect(
        &viewModel_.codexSwitch(), &CodexSwitch::switchingCodexModeChanged, &viewModel_,
        [this, &began] { began = began || viewModel_.codexSwitch().switchingCodexMode(); });
    const bool clicked = click(*tile);
    const bool ended =
        clicked && waitFor(
                       viewModel_.codexSwitch(), "switchingCodexMode",
                       [&began](const QVariant& switching) { return began && !switching.toBool(); },
                       kSwitchLimit, QStringLiteral("the switch did not end"));
    QObject::disconnect(seen);
    if (!ended || !save(QStringLiteral("03-switched.png"))) return false;
    // A switch that was undone ends too; the step wants the gateway line in place.
    if (viewModel_.codexSwitch().useNativeCodex())
      return fail(QStringLiteral("the switch left Codex on its own login; status: ") +
                  viewModel_.statusLine().text());
    report(QStringLiteral("3 primary button pressed, switch ended"));
    return true;
  }

  // Helpers --------------------------------------------------------------------------------------

  static bool isTrue(const QVariant& value) { return value.toBool(); }
  static bool isFalse(const QVariant& value) { return !value.toBool(); }

  bool fail(const QString& message) {
    if (failure_.isEmpty()) failure_ = message;
    return false;
  }

  // What the picture shows: the texts of the named items, and which of the named buttons are
  // drawn, as "walkthrough: shown: balanceAmount=¥128.50 | … | buttons: …".
  void reportShown(std::initializer_list<const char*> texts,
                   std::initializer_list<const char*> buttons) {
    QStringList parts;
    for (const char* name : texts) {
      const QQuickItem* found = findItem(*window_.contentItem(), QString::fromLatin1(name));
      parts.append(QString::fromLatin1(name) + u'=' +
                   (found != nullptr ? found->property("text").toString() : QStringLiteral("?")));
    }
    QStringList drawn;
    for (const char* name : buttons) {
      const QQuickItem* found = findItem(*window_.contentItem(), QString::fromLatin1(name));
      if (found != nullptr && found->isVisible()) drawn.append(QString::fromLatin1(name));
    }
    parts.append(QStringLiteral("buttons: ") + drawn.join(u", "));
    QTextStream(stdout) << "walkthrough: shown: " << parts.join(u" | ") << Qt::endl;
  }

  void report(const QString& step) {
    QTextStream(stdout) << "walkthrough: " << step << ": " << viewModel_.statusLine().text()
                        << Qt::endl;
  }

  // The item of that name in the window's visual tree (items made by loaders and views are not
  // always QObject children of the item they show in).
  static QQuickItem* findItem(QQuickItem& root, const QString& name) {
    if (root.objectName() == name) return &root;
    for (QQuickItem* child : root.childItems()) {
      if (QQuickItem* found = findItem(*child, name)) return found;
    }
    return nullptr;
  }

  QQuickItem* item(const char* name) {
    QQuickItem* found = findItem(*window_.contentItem(), QString::fromLatin1(name));
    if (found == nullptr)
      fail(QStringLiteral("the window has no item named ") + QString::fromLatin1(name));
    return found;
  }

  // Runs the event loop until `done` holds for the property, woken by its notify signal, for at
  // most `limit`.
  bool waitFor(QObject& object, const char* name, const std::function<bool(const QVariant&)>& done,
               std::chrono::milliseconds limit, const QString& timeoutMessage) {
    const QMetaObject* meta = object.metaObject();
    const QMetaProperty property = meta->property(meta->indexOfProperty(name));
    if (!property.hasNotifySignal())
      return fail(QStringLiteral("no notification for ") + QString::fromLatin1(name));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaMethod quit = loop.metaObject()->method(loop.metaObject()->indexOfSlot("quit()"));
    const QMetaObject::Connection woken =
        QObject::connect(&object, property.notifySignal(), &loop, quit);
    timer.start(limit);
    while (!done(property.read(&object)) && timer.isActive())
      loop.exec();
    QObject::disconnect(woken);
    if (done(property.read(&object))) return true;
    return fail(timeoutMessage +
                QStringLiteral(" within %1 s; status: ").arg(limit.count() / 1000) +
                viewModel_.statusLine().text());
  }

  // Asks for a frame and waits until it is on screen, so that layouts have placed every item.
  bool waitForFrame() {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection swapped =
        QObject::connect(&window_, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    timer.start(kWindowLimit);
    window_.update();
    loop.exec();
    QObject::disconnect(swapped);
    return timer.isActive() || fail(QStringLiteral("the window drew no frame"));
  }

  // A left click in the middle of the item, delivered as the window system would.
  bool click(QQuickItem& target) {
    if (!waitForFrame()) return false;
    if (!target.isVisible() || !target.isEnabled())
      return fail(target.objectName() + QStringLiteral(" is hidden or disabled"));
    const QPointF at = target.mapToScene(QPointF(target.width() / 2, target.height() / 2));
    if (!QRectF(0, 0, window_.width(), window_.height()).contains(at))
      return fail(target.objectName() + QStringLiteral(" lies outside the window"));
    const QPointF global = window_.mapToGlobal(at);
    // One event at a time: an event updates the device's point as it is made.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QGuiApplication::sendEvent(&window_, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QGuiApplication::sendEvent(&window_, &release);
    return true;
  }

  // Clicks the field, selects what it holds and types `text` over it key by key.
  // What a field holds; a password field's "text" gives only bullets.
  static QString typedText(QQuickItem& field) {
    QString text;
    QMetaObject::invokeMethod(&field, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                              Q_ARG(int, field.property("length").toInt()));
    return text;
  }

  bool type(QQuickItem& field, const QString& text) {
    if (!click(field)) return false;
    if (!field.hasActiveFocus()) return fail(field.objectName() + QStringLiteral(" took no focus"));
    QMetaObject::invokeMethod(&field, "selectAll");
    for (const QChar character : text) {
      const char16_t c = character.toUpper().unicode();
      const int key = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ? int(c) : 0;
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
      QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
      QGuiApplication::sendEvent(&window_, &press);
      QGuiApplication::sendEvent(&window_, &release);
    }
    if (typedText(field) != text)
      return fail(field.objectName() + QStringLiteral(" did not take the typed text"));
    return true;
  }

  bool save(const QString& name) {
    const QString file = QDir(folder_).filePath(name);
    if (!window_.grabWindow().save(file, "PNG"))
      return fail(QStringLiteral("could not save ") + file);
    QTextStream(stdout) << "walkthrough: saved " << file << Qt::endl;
    return true;
  }

  QQuickWindow& window_;
  LauncherViewModel& viewModel_;
  QString folder_;
  QString failure_;
};

}  // namespace

void startWalkthrough(QQuickWindow& window, LauncherViewModel& viewModel, const QString& folder) {
  QTimer::singleShot(0, &window, [&window, &viewModel, folder] {
    Walkthrough walkthrough(window, viewModel, folder);
    const bool ended = walkthrough.run();
    if (!ended) {
      QTextStream(stderr) << "walkthrough: " << walkthrough.failure() << Qt::endl;
    }
    QCoreApplication::exit(ended ? 0 : 1);
  });
}

}  // namespace corvane::launcher
