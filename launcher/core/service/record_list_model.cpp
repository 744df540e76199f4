/*
 * Translates between Qt's role numbers and a record's members, while the typed list supplies the
 * names and values.
 */
#include "service/record_list_model.h"

namespace corvane::launcher {

QVariantMap RecordListModel::get(int row) const {
  // recordAt() indexes the rows unchecked, so the range is tested here.
  if (row < 0 || row >= rowCount()) return {};
  return recordAt(row);
}

QHash<int, QByteArray> RecordListModel::roleNames() const {
  QHash<int, QByteArray> roles{{kRecordRole, QByteArrayLiteral("record")}};
  const QList<QByteArray> members = memberRoleNames();
  for (qsizetype member = 0; member < members.size(); ++member)
    roles.insert(kRecordRole + 1 + static_cast<int>(member), members[member]);
  return roles;
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  if (role == kRecordRole) return recordAt(index.row());
  // Undoes the numbering of roleNames(): role kRecordRole + 3 gives member 2.
  const qsizetype member = role - kRecordRole - 1;
  if (member < 0 || member >= memberRoleNames().size()) return {};
  return memberAt(index.row(), member);
}

}  // namespace corvane::launcher
