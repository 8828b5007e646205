#pragma once
// Errors as values: a cause plus the chain of steps that led to it.
//
//   Result<Socket> bind_udp(...) {
//     ...
//     return Error(ec).context("bind UDP socket");
//   }
//   auto sock = bind_udp(...);
//   if (!sock) return std::move(sock.error()).context("start endpoint");
//
// message() is the outermost context (what a command shows the user),
// root_cause() the innermost, chain() all of them joined with ": ".

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>
#include <fmt/format.h>

#include <concepts>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kestrova {

// A closed error set is an enum class with a fixed display text for each case,
// provided by a `display(E)` function found next to the enum.
template <class E>
concept ClosedErrorSet = std::is_enum_v<E> && requires(E e) {
  { display(e) } -> std::convertible_to<std::string_view>;
};

template <ClosedErrorSet E>
class ClosedErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return typeid(E).name(); }
  std::string message(int v) const override {
    return std::string(display(static_cast<E>(v)));
  }
};

template <ClosedErrorSet E>
const std::error_category& closed_error_category() {
  static const ClosedErrorCategory<E> category;
  return category;
}

template <ClosedErrorSet E>
std::error_code to_error_code(E e) {
  return {static_cast<int>(e), closed_error_category<E>()};
}

class Error {
 public:
  // Only for containers that need a default; real errors always name their cause.
  Error() : frames_{"unknown error"} {}
  explicit Error(std::string cause, std::error_code code = {})
      : frames_{std::move(cause)}, code_(code) {}
  explicit Error(std::error_code code) : Error(code.message(), code) {}
  template <ClosedErrorSet E>
  Error(E e) : Error(std::string(display(e)), to_error_code(e)) {}  // NOLINT: implicit on purpose

  // Adds the step that failed, outermost last.
  Error& context(std::string step) & {
    frames_.push_back(std::move(step));
    return *this;
  }
  Error&& context(std::string step) && {
    frames_.push_back(std::move(step));
    return std::move(*this);
  }

  const std::string& message() const { return frames_.back(); }
  const std::string& root_cause() const { return frames_.front(); }
  std::string chain() const;
  // Innermost first.
  std::span<const std::string> frames() const { return frames_; }

  // The code of the innermost cause, when it came from an error code or a closed set.
  std::error_code code() const { return code_; }
  template <ClosedErrorSet E>
  bool is(E e) const {
    return code_ == to_error_code(e);
  }
  // True when any step of the chain contains the text.
  bool mentions(std::string_view text) const;

 private:
  std::vector<std::string> frames_;
  std::error_code code_;
};

template <class T>
using Result = boost::system::result<T, Error>;

// Thrown only by Result::value() on an error; code paths use has_value()/error().
class ErrorException : public std::runtime_error {
 public:
  explicit ErrorException(Error e) : std::runtime_error(e.chain()), error_(std::move(e)) {}
  const Error& error() const { return error_; }

 private:
  Error error_;
};

[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

// Wraps a failed result's error in a further context, passing success through.
template <class T>
Result<T> with_context(Result<T>&& r, std::string step) {
  if (!r) return std::move(r.error()).context(std::move(step));
  return std::move(r);
}

}  // namespace kestrova

// Formats as the whole chain, which is what logs want.
template <>
struct fmt::formatter<kestrova::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kestrova::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.chain(), ctx);
  }
};

#define KR_DETAIL_CONCAT2(a, b) a##b
#define KR_DETAIL_CONCAT(a, b) KR_DETAIL_CONCAT2(a, b)

// KR_TRY(auto x, expr): evaluates a Result; on error returns it from the enclosing function.
#define KR_TRY(decl, expr) KR_DETAIL_TRY(decl, expr, KR_DETAIL_CONCAT(kr_try_, __LINE__), return)
// The same inside a coroutine.
#define KR_CO_TRY(decl, expr) KR_DETAIL_TRY(decl, expr, KR_DETAIL_CONCAT(kr_try_, __LINE__), co_return)
// KR_CHECK(expr) / KR_CO_CHECK(expr): the same for a Result<void>.
#define KR_CHECK(expr) KR_DETAIL_CHECK(expr, KR_DETAIL_CONCAT(kr_chk_, __LINE__), return)
#define KR_CO_CHECK(expr) KR_DETAIL_CHECK(expr, KR_DETAIL_CONCAT(kr_chk_, __LINE__), co_return)
#define KR_DETAIL_CHECK(expr, tmp, ret) \
  if (auto tmp = (expr); !tmp) ret std::move(tmp).error()
#define KR_DETAIL_TRY(decl, expr, tmp, ret)       \
  auto tmp = (expr);                              \
  if (!tmp) ret std::move(tmp).error();           \
  decl = std::move(*tmp)
