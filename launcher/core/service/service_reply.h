// The one rule for reading a service answer: the HTTP status it must have, then the record its
// body decodes to. Anything else is a ServiceFailure, which carries the text the user is shown.
#pragma once

#include <QByteArray>
#include <QString>
#include <expected>
#include <functional>
#include <optional>

#include "service/error_message.h"
#include "service/payloads.h"
#include "service/service_client.h"

namespace corvane::launcher {

// Why a call to the service gave no record.
struct ServiceFailure {
  enum class Kind {
    NoAnswer,  // the transfer failed before an HTTP status arrived
    Status,    // an answer with another status than the one expected
    Decode,    // the expected status, but a body that does not decode as the record
  };
  Kind kind = Kind::NoAnswer;
  // The answer's HTTP status; 0 without an answer.
  int status = 0;
  // The service's own message ("detail", as serviceDetail reads it), or the failed transfer's
  // ("无法连接服务：…"); absent when the body says nothing.
  std::optional<QString> detail;
  // Kind::Decode: why the body did not decode.
  QString decodeError;

  // Kind::NoAnswer: why the transfer failed or was stopped, without the words around it
  // ("连接被拒绝…", not "无法连接服务：连接被拒绝…"); absent for an answer.
  [[nodiscard]] std::optional<QString> transportReason() const {
    if (kind != Kind::NoAnswer || !detail) return std::nullopt;
    return transportFailureDescription(*detail);
  }

  // The text for the user: the message the body carries, else `fallback`.
  [[nodiscard]] QString messageOr(const QString& fallback) const {
    return detail.value_or(fallback);
  }
};

template <typename Record>
using ServiceResult = std::expected<Record, ServiceFailure>;

// The record of an answer with `expectedStatus`, or why there is none. A Record of QByteArray
// takes the body as it is.
template <typename Record>
[[nodiscard]] ServiceResult<Record> readServiceReply(const QByteArray& body,
                                                     const std::optional<HttpResponse>& response,
                                                     int expectedStatus = 200) {
  using Kind = ServiceFailure::Kind;
  if (!response) return std::unexpected(ServiceFailure{Kind::NoAnswer, 0, serviceDetail(body), {}});
  if (response->statusCode != expectedStatus) {
    return std::unexpected(
        ServiceFailure{Kind::Status, response->statusCode, serviceDetail(body), {}});
  }
  if constexpr (std::is_same_v<Record, QByteArray>) {
    return body;
  } else {
    auto record = decodePayload<Record>(body);
    if (!record) {
      return std::unexpected(ServiceFailure{Kind::Decode, response->statusCode, serviceDetail(body),
                                            record.error().message});
    }
    return std::move(*record);
  }
}

// A completion that reads the answer as a Record (readServiceReply) and hands on the result.
template <typename Record>
[[nodiscard]] ServiceCompletion expecting(int expectedStatus,
                                          std::function<void(ServiceResult<Record>)> done) {
  return [expectedStatus, done = std::move(done)](const QByteArray& body,
                                                  const std::optional<HttpResponse>& response) {
    done(readServiceReply<Record>(body, response, expectedStatus));
  };
}

}  // namespace corvane::launcher
