// Service records as a list for the window: one row per record, one role per member, named as in
// the JSON and listed once with the record's fields (payloads.cpp), and the role "record", the
// whole record as toVariant gives it. The workflow that owns a list replaces its rows; the window
// only reads them.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVariant>
#include <QVariantMap>
#include <utility>
#include <vector>

#include "service/payloads.h"

namespace corvane::launcher {

class RecordListModel : public QAbstractListModel {
  Q_OBJECT
  // The number of rows.
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;

  // The role of the whole record; the members' roles follow it in the order of their fields.
  static constexpr int kRecordRole = Qt::UserRole + 1;

  [[nodiscard]] int count() const { return rowCount(); }
  // The row as an object (toVariant); an empty object outside the list.
  Q_INVOKABLE [[nodiscard]] QVariantMap get(int row) const;

  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

 signals:
  void countChanged();

 protected:
  // The members' names, in the order of their fields.
  [[nodiscard]] virtual QList<QByteArray> memberRoleNames() const = 0;
  // The row's member at `member` of memberRoleNames(); null when absent.
  [[nodiscard]] virtual QVariant memberAt(int row, qsizetype member) const = 0;
  // The row as toVariant gives it.
  [[nodiscard]] virtual QVariantMap recordAt(int row) const = 0;
  // Tells views that every row changed, around `replace`, and the count when it changed.
  template <typename Replace>
  void resetRows(Replace&& replace) {
    const int before = rowCount();
    beginResetModel();
    std::forward<Replace>(replace)();
    endResetModel();
    if (rowCount() != before) emit countChanged();
  }
};

// The list of one kind of record (UsageItem, ModelItem).
template <typename Record>
class RecordList final : public RecordListModel {
 public:
  using RecordListModel::RecordListModel;

  [[nodiscard]] const std::vector<Record>& records() const { return records_; }
  void setRecords(std::vector<Record> records) {
    resetRows([&] { records_ = std::move(records); });
  }

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
  }

 protected:
  [[nodiscard]] QList<QByteArray> memberRoleNames() const override {
    static const QList<QByteArray> names = memberNames<Record>();
    return names;
  }
  [[nodiscard]] QVariant memberAt(int row, qsizetype member) const override {
    return memberValue(records_[static_cast<std::size_t>(row)], member);
  }
  [[nodiscard]] QVariantMap recordAt(int row) const override {
    return toVariant(records_[static_cast<std::size_t>(row)]);
  }

 private:
  std::vector<Record> records_;
};

}  // namespace corvane::launcher
