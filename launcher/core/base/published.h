// A workflow's published field in one line: CORVANE_PUBLISHED(bool, connectionFailed, false)
// declares the member `connectionFailed_` with its first value, the getter `connectionFailed()`,
// the signal `connectionFailedChanged()` and the read-only property the window binds to. moc
// expands it as it reads the class. Write it among the class's private members (it leaves the
// access private) and set the field with assignAndNotify (base/notify.h).
#pragma once

#include <QObject>

#define CORVANE_PUBLISHED(Type, name, first)           \
 public:                                               \
  Q_PROPERTY(Type name READ name NOTIFY name##Changed) \
  [[nodiscard]] const Type& name() const {             \
    return name##_;                                    \
  }                                                    \
  Q_SIGNAL void name##Changed();                       \
                                                       \
 private:                                              \
  Type name##_ = first;
