#pragma once
// The one error of every conductor operation: the request did not get through
// (Transport), the conductor said no (Http), or its answer did not read (Decode).

#include "kestrova/error.hpp"

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::rurevarav {

enum class ClientErrorKind { Transport, Http, Decode };
std::string_view display(ClientErrorKind kind);

class ClientError {
 public:
  // Only for containers that need a default; real errors come from the three below.
  ClientError() : ClientError(ClientErrorKind::Transport, 0, "unknown error") {}
  static ClientError transport(std::string text);
  static ClientError http(std::uint16_t status, std::string message);
  static ClientError decode(std::string text);

  ClientErrorKind kind() const { return kind_; }
  bool is(ClientErrorKind kind) const { return kind_ == kind; }
  // The HTTP status; 0 unless kind() is Http.
  std::uint16_t status() const { return status_; }
  // What the case carries: the transport's text, the conductor's message, or the
  // reader's description.
  const std::string& text() const { return text_; }

  // "transport: {}", "{code} {reason}: {message}" or "decode: {}"; commands hand
  // this to the page unchanged.
  std::string display() const;
  // The same text as an error chain whose code tells the case.
  Error to_error() const;

 private:
  ClientError(ClientErrorKind kind, std::uint16_t status, std::string text)
      : kind_(kind), status_(status), text_(std::move(text)) {}

  ClientErrorKind kind_;
  std::uint16_t status_;
  std::string text_;
};

// The standard reason phrase of an HTTP status code; empty for a code without one.
std::string_view reason_phrase(std::uint16_t status);

template <class T>
using ClientResult = boost::system::result<T, ClientError>;

// Lets ClientResult::value() throw like the project's Result does.
[[noreturn]] void throw_exception_from_error(const ClientError& e, const boost::source_location& loc);

}  // namespace kestrova::rurevarav

template <>
struct fmt::formatter<kestrova::rurevarav::ClientError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kestrova::rurevarav::ClientError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
