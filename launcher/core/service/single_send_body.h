// A request body the network layer can read once. Qt sends a request again on its own when the
// connection closes before an answer; for a request that does work (a new key, an order) the
// service cannot tell that copy from a new request and would do the work twice. Read from this
// body, the request is not sent again: the reply ends with ContentReSendError instead.
#pragma once

#include <QByteArray>
#include <QIODevice>

namespace corvane::launcher {

class SingleSendBody final : public QIODevice {
 public:
  // Open for reading, holding `bytes`.
  explicit SingleSendBody(QByteArray bytes, QObject* parent = nullptr);

  [[nodiscard]] bool isSequential() const override { return true; }
  [[nodiscard]] qint64 bytesAvailable() const override;
  // Never rewinds: this is what keeps the request from being sent a second time.
  bool reset() override { return false; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

 private:
  QByteArray bytes_;
  qint64 read_ = 0;
};

}  // namespace corvane::launcher
