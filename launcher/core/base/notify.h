// Published fields: assign, and notify only when the value changed.
#pragma once

#include <utility>

namespace corvane::launcher {

template <typename Owner, typename T>
void assignAndNotify(Owner& owner, T& field, T value, void (Owner::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  emit(owner.*changed)();
}

}  // namespace corvane::launcher
