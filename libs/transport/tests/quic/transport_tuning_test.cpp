// Keep-alive and idle timeout from the environment.

#include "log_capture.hpp"
#include "quic_test_support.hpp"

#include "kestrova/transport/quic/transport_tuning.hpp"

#include <cstdlib>
#include <optional>

namespace kestrova::transport::test {
namespace {

// Sets (or unsets) a variable for the scope of one test.
class ScopedEnv {
 public:
  // Keeps the pointer to the key, not a copy, so the key must outlive this object; the tests pass
  // string literals.
  ScopedEnv(const char* key, std::optional<std::string> value) : key_(key) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(key)) old_ = old;
    if (value) {
      ::setenv(key, value->c_str(), 1);
    } else {
      ::unsetenv(key);
    }
  }
  // Puts back the saved value, or removes the variable if there was none, so later tests see the
  // environment as it was.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(key_, old_->c_str(), 1);
    } else {
      ::unsetenv(key_);
    }
  }

 private:
  const char* key_;
  // Empty optional means the variable was not set, which differs from being set to an empty
  // string.
  std::optional<std::string> old_;
};

TEST(ReadEnvSecs, ParsesOrFallsBackWithAWarning) {
  struct Row {
    const char* name;
    std::optional<std::string> value;
    std::uint64_t expected;
    bool warns;
  };
  // The accepted range is 1 to 2^64 - 1: zero is refused like a malformed number, and one past the
  // largest falls back to 3 instead of wrapping. The last row holds a byte that cannot occur in
  // UTF-8; it gives the default too, but silently.
  const Row rows[] = {
      {.name = "unset", .value = std::nullopt, .expected = 3, .warns = false},
      {.name = "plain", .value = "7", .expected = 7, .warns = false},
      {.name = "padded with spaces and a tab", .value = " 7\t", .expected = 7, .warns = false},
      {.name = "unicode white space", .value = "\u00a07\u3000", .expected = 7, .warns = false},
      {.name = "leading plus", .value = "+7", .expected = 7, .warns = false},
      {.name = "largest", .value = "18446744073709551615", .expected = 18446744073709551615u, .warns = false},
      {.name = "zero", .value = "0", .expected = 3, .warns = true},
      {.name = "minus", .value = "-7", .expected = 3, .warns = true},
      {.name = "unit letter", .value = "7s", .expected = 3, .warns = true},
      {.name = "empty", .value = "", .expected = 3, .warns = true},
      {.name = "plus alone", .value = "+", .expected = 3, .warns = true},
      {.name = "two signs", .value = "++7", .expected = 3, .warns = true},
      {.name = "inner space", .value = "7 7", .expected = 3, .warns = true},
      {.name = "2^64", .value = "18446744073709551616", .expected = 3, .warns = true},
      {.name = "not UTF-8", .value = "7\xff", .expected = 3, .warns = false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env("KR_TEST_SECS", row.value);
    LogCapture logs;
    EXPECT_EQ(read_env_secs("KR_TEST_SECS", 3), row.expected);
    const auto lines = logs.lines();
    if (row.warns) {
      // Stops the test before lines[0] is read from an empty list. Reading row.value below relies
      // on each warning row having a value.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], fmt::format("warning kestrova_transport: invalid value; using default key=\"KR_TEST_SECS\" "
                                      "value=\"{}\" default_secs=3",
                                      *row.value));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(TunedTransport, ReadsBothVariables) {
  {
    // Both variables are unset explicitly so that values from the caller's shell cannot hide the
    // defaults. The block ends before the same variables are set again, so these two are restored
    // first.
    ScopedEnv keep("KR_KEEP_ALIVE_SECS", std::nullopt);
    ScopedEnv idle("KR_IDLE_TIMEOUT_SECS", std::nullopt);
    const auto t = tuned_transport();
    EXPECT_EQ(t->keep_alive_secs, 3u);
    EXPECT_EQ(t->idle_timeout_secs, 15u);
  }
  ScopedEnv keep("KR_KEEP_ALIVE_SECS", "1");
  ScopedEnv idle("KR_IDLE_TIMEOUT_SECS", "60");
  const auto t = tuned_transport();
  EXPECT_EQ(t->keep_alive_ns(), 1'000'000'000u);
  EXPECT_EQ(t->idle_timeout_ns() / 1'000'000, 60'000u);  // 60,000 ms
}

TEST(TunedTransport, LongTimeoutsSaturate) {
  EXPECT_EQ(secs_to_ns_saturating(0), 0u);
  EXPECT_EQ(secs_to_ns_saturating(15), 15'000'000'000u);
  // With q as the whole seconds in kMaxTimerNs, q - 1 still converts exactly, while q itself
  // already gives the maximum. UINT64_MAX checks that the multiplication does not wrap to a small
  // timeout.
  EXPECT_EQ(secs_to_ns_saturating(kMaxTimerNs / 1'000'000'000 - 1), (kMaxTimerNs / 1'000'000'000 - 1) * 1'000'000'000);
  EXPECT_EQ(secs_to_ns_saturating(kMaxTimerNs / 1'000'000'000), kMaxTimerNs);
  EXPECT_EQ(secs_to_ns_saturating(UINT64_MAX), kMaxTimerNs);
}

// Each side of the endpoint reads the environment itself, so a bad value warns twice.
TEST(TunedTransport, InvalidValueWarnsTwicePerEndpoint) {
  ScopedEnv keep("KR_KEEP_ALIVE_SECS", "soon");
  // Unset, so it adds no warning and both captured lines must concern the keep-alive.
  ScopedEnv idle("KR_IDLE_TIMEOUT_SECS", std::nullopt);
  // Must exist before the endpoint is made, because the variables are read during its creation.
  LogCapture logs;
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ep = peer_endpoint(ex, {ip::address_v4::loopback(), 0}, nullptr);
    EXPECT_TRUE(ep) << (ep ? "" : ep.error().chain());
    co_return;
  });
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The two sides log the same text, so checking the first line for key, value and default covers
  // both.
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_NE(lines[0].find("key=\"KR_KEEP_ALIVE_SECS\" value=\"soon\" default_secs=3"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::transport::test
