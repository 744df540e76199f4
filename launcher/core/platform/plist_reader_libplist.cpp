#include "plist_reader_libplist.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <memory>

namespace corvane::launcher {
namespace {

// Info.plist files are small; anything larger is not one.
constexpr qint64 kMaxPropertyListBytes = 16 * 1024 * 1024;
// Seconds between the Unix epoch and 2001-01-01, the epoch of property-list dates.
constexpr qint64 kPropertyListEpochOffset = 978307200;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct CharFree {
  void operator()(char* text) const { std::free(text); }
};

QVariant toVariant(plist_t node);

QVariantMap dictionaryToMap(plist_t dict) {
  QVariantMap map;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  if (iter == nullptr) return map;
  for (;;) {
    char* raw_key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &raw_key, &value);
    if (value == nullptr) {
      std::free(raw_key);
      break;
    }
    std::unique_ptr<char, CharFree> key(raw_key);
    if (key) map.insert(QString::fromUtf8(key.get()), toVariant(value));
  }
  std::free(iter);
  return map;
}

QVariant toVariant(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return QVariant(value != 0);
    }
    case PLIST_UINT: {
      // libplist keeps every integer in this node type; property-list integers are signed 64-bit
      // values, so negative ones come back as their two's-complement bit pattern.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return QVariant(value);
    }
    case PLIST_STRING: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      std::unique_ptr<char, CharFree> text(raw);
      return QVariant(text ? QString::fromUtf8(text.get()) : QString());
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      std::unique_ptr<char, CharFree> data(raw);
      return QVariant(QByteArray(data.get(), static_cast<qsizetype>(length)));
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      const qint64 ms = (kPropertyListEpochOffset + seconds) * 1000 + microseconds / 1000;
      return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_ARRAY: {
      QVariantList list;
      const uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i)
        list.append(toVariant(plist_array_get_item(node, i)));
      return QVariant(list);
    }
    case PLIST_DICT:
      return QVariant(dictionaryToMap(node));
    default:
      return {};
  }
}

}  // namespace

std::optional<QVariantMap> LibplistPropertyListReader::readDictionary(const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPropertyListBytes) return std::nullopt;
  const QByteArray bytes = file.read(kMaxPropertyListBytes + 1);
  if (bytes.isEmpty() || bytes.size() > kMaxPropertyListBytes) return std::nullopt;

  plist_t raw_root = nullptr;
  plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &raw_root);
  const PlistPtr root(raw_root);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  return dictionaryToMap(root.get());
}

}  // namespace corvane::launcher
