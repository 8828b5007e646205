/*
 * Runs the application's start-up against a temporary config directory and a fake keychain, then
 * checks the state it returns, the state file, the keychain and the logged warnings. Each test
 * arranges the file or the keychain first and calls setup_hook afterwards, since that call reads
 * both. Trouble with the file, the keychain or the frame server must leave a usable start: fresh,
 * signed out, or with port zero. The last test checks the launch token's generator alone, with
 * random sources made for it.
 */
#include "kestrova/commands/async_runtime.hpp"
#include "kestrova/commands/setup_hook.hpp"
#include "kestrova/native_ws/launch_token.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/state/secrets.hpp"
#include "kestrova/test_support/log_capture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kestrova::commands {
namespace {

namespace fs = std::filesystem;
using platform::testing::FakeSecretStore;

class SetupHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KR_RUREVARAV_URL");
    // mkdtemp writes the final name into this buffer, so it has to be a writable string, and the
    // path is taken from it only after the call.
    std::string tmpl = (fs::path(::testing::TempDir()) / "kr-setup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    secrets_ = std::make_shared<FakeSecretStore>();
    // The lambda owns a copy of the path and does not depend on the fixture.
    options_.env = state::StateEnv{.config_dir = [d = dir_] { return Result<fs::path>(boost::system::in_place_value, d); },
                                   .secrets = secrets_};
    options_.runtime = runtime_.executor();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_state(const std::string& text) { std::ofstream(dir_ / "state.json") << text; }
  std::string read_state() const {
    std::ifstream in(dir_ / "state.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    // The capture pattern puts the level first, so the prefix picks out the warnings of every
    // logger.
    for (const auto& l : log_.lines())
      if (l.starts_with("warning|")) out.push_back(l);
    return out;
  }

  // Declared first and so destroyed last, after the options that hold its executor.
  AsyncRuntime runtime_{2};
  fs::path dir_;
  std::shared_ptr<FakeSecretStore> secrets_;
  SetupOptions options_;
  test_support::LogCapture log_{"%l|%n|%v"};
};

TEST_F(SetupHookTest, FirstStartIsQuietAndSignedOut) {
  auto s = setup_hook(options_);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(s->app_data->persisted(), state::Persisted{});
  EXPECT_FALSE(s->app_data->auth_token());
  EXPECT_EQ(s->sessions->size(), 0u);
  EXPECT_GT(s->native_ws->port(), 0);
  // The shape of a random UUID: version digit 4, and a variant digit from 8 to b.
  EXPECT_TRUE(std::regex_match(s->native_ws->token(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // A second start must not reuse the token of the first.
  EXPECT_NE(setup_hook(options_)->native_ws->token(), s->native_ws->token());
}

TEST_F(SetupHookTest, MalformedStateFileStartsFreshAndIsLeftAlone) {
  write_state("{not json");
  auto s = setup_hook(options_);
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  // The file's path belongs to the warning, so that a user can find the file that was not read.
  EXPECT_EQ(w[0], "warning|viewer_app_lib|couldn't load persisted state; starting fresh error=\"parse " +
                      (dir_ / "state.json").string() + "\"");
  EXPECT_EQ(s->app_data->persisted(), state::Persisted{});
  // The broken file keeps its content; starting fresh must not overwrite what might still be
  // repaired by hand.
  EXPECT_EQ(read_state(), "{not json");
}

TEST_F(SetupHookTest, LegacyTokenMovesIntoTheKeychainAndSignsIn) {
  write_state(R"({"rurevarav_url": "https://c.example", "auth_token": "legacy", "user_email": "a@b.c"})");
  auto s = setup_hook(options_);
  EXPECT_EQ(s->app_data->auth_token(), "legacy");
  EXPECT_EQ(secrets_->peek(state::auth_token_item()), "legacy");
  // The key itself must be gone from the file, not just its value.
  EXPECT_EQ(read_state().find("auth_token"), std::string::npos);
  EXPECT_EQ(s->app_data->persisted().user_email, "a@b.c");
  EXPECT_TRUE(warnings().empty());
}

// When the keychain refuses the token, the file keeps it, so it is not lost, but the session
// starts signed out: a token counts only once the keychain holds it.
TEST_F(SetupHookTest, LegacyTokenThatCannotMoveIsNotTheSignedInToken) {
  write_state(R"({"auth_token": "legacy"})");
  secrets_->fail(FakeSecretStore::Op::Store, platform::SecretStoreError::Failed);
  auto s = setup_hook(options_);
  EXPECT_FALSE(s->app_data->auth_token());
  EXPECT_EQ(s->app_data->persisted().auth_token, "legacy");
  EXPECT_NE(read_state().find("legacy"), std::string::npos);
}

TEST_F(SetupHookTest, TheKeychainDecidesWhetherTheUserIsSignedIn) {
  secrets_->put(state::auth_token_item(), "from-keychain");
  EXPECT_EQ(setup_hook(options_)->app_data->auth_token(), "from-keychain");

  secrets_->fail(FakeSecretStore::Op::Lookup, platform::SecretStoreError::Failed);
  // Drops the lines of the first start, so the count below covers the failed lookup alone.
  log_.clear();
  auto s = setup_hook(options_);
  EXPECT_FALSE(s->app_data->auth_token());
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "warning|viewer_app_lib|couldn't read auth token from keychain; starting signed-out "
                  "error=\"read auth-token from keychain\"");
}

TEST_F(SetupHookTest, FrameServerThatCannotBindLeavesPortZero) {
  // The address is from a range reserved for documentation, which no local interface should have,
  // so the bind fails.
  options_.start_frame_server = [](boost::asio::any_io_executor ex, std::string token) {
    return native_ws::NativeWsState::start_at_for_testing(
        ex, std::move(token), boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("203.0.113.7"), 0));
  };
  auto s = setup_hook(options_);
  EXPECT_EQ(s->native_ws->port(), 0);
  // The token is made even without a server: 32 hex digits and 4 hyphens.
  EXPECT_EQ(s->native_ws->token().size(), 36u);
}

TEST(LaunchToken, VersionFourFromTheRandomSourceOrNothing) {
  // The source hands out at most 5 bytes a call, so the 16 bytes of a token need at least four
  // calls. With every bit set, only the fixed bits show: the version digit turns from f to 4, and
  // the variant digit from f (1111) to b (1011).
  auto zeros = native_ws::make_launch_token([](void* b, std::size_t n) {
    std::memset(b, 0xff, n);
    return static_cast<ssize_t>(n < 5 ? n : 5);  // short reads are topped up
  });
  ASSERT_TRUE(zeros);
  EXPECT_EQ(*zeros, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // A failing source gives an error that says what was being read, and no token.
  auto failing = native_ws::make_launch_token([](void*, std::size_t) -> ssize_t {
    errno = ENOSYS;
    return -1;
  });
  ASSERT_FALSE(failing);
  EXPECT_TRUE(failing.error().message().starts_with("read the system random source: "));
}

}  // namespace
}  // namespace kestrova::commands
