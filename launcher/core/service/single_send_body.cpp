/*
 * Serves a byte array once as a sequential device, with read_ marking how far it has got.
 */
#include "single_send_body.h"

#include <algorithm>
#include <cstring>

namespace corvane::launcher {

SingleSendBody::SingleSendBody(QByteArray bytes, QObject* parent)
    : QIODevice(parent), bytes_(std::move(bytes)) {
  open(QIODevice::ReadOnly);
}

qint64 SingleSendBody::bytesAvailable() const {
  // After 4 of 10 bytes, 6 remain here; the base class adds those QIODevice has buffered but not
  // yet handed out.
  return bytes_.size() - read_ + QIODevice::bytesAvailable();
}

qint64 SingleSendBody::readData(char* data, qint64 maxSize) {
  const qint64 count = std::min(maxSize, bytes_.size() - read_);
  if (count <= 0) return -1;  // the end: a sequential device has nothing more
  std::memcpy(data, bytes_.constData() + read_, static_cast<std::size_t>(count));
  read_ += count;
  return count;
}

qint64 SingleSendBody::writeData(const char*, qint64) {
  return -1;
}

}  // namespace corvane::launcher
