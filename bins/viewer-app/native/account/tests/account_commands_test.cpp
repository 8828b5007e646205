/*
 * Runs the account commands against a local test conductor, an in-memory keychain and a state file
 * in a temporary folder. A command's effect is read back from up to four places: auth_state for
 * memory, the keychain, state.json on disk, and the requests the conductor recorded. Coroutine
 * commands go through run, which blocks until they finish; the others are called directly.
 * Failures are injected by scripting the conductor's answer, by making a keychain operation fail,
 * or by blocking the path of the temporary state file.
 */
#include "kestrova/account/account_commands.hpp"

#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/state/account_state.hpp"
#include "kestrova/state/rurevarav_url.hpp"
#include "kestrova/state/secrets.hpp"
#include "kestrova/test_conductor/test_conductor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrova::account {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using platform::SecretStoreError;
using platform::testing::FakeSecretStore;
using test_conductor::Route;
using test_conductor::TestConductor;
using namespace std::chrono_literals;

// Gives each command an event loop of its own. The coroutine is spawned before ioc.run(), because
// a loop without work returns at once and done.get() would then wait forever. An exception thrown
// inside the command comes out of get().
template <class T>
T run(asio::awaitable<T> op) {
  asio::io_context ioc;
  auto done = asio::co_spawn(ioc, std::move(op), asio::use_future);
  ioc.run();
  return done.get();
}

// Binding to port 0 lets the system pick a free port. The acceptor closes when the function
// returns, so the URL names a port on which nothing listens any more.
std::string closed_port_url() {
  asio::io_context ioc;
  asio::ip::tcp::acceptor a(ioc, {asio::ip::address_v4::loopback(), 0});
  return "http://127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

// A signed-out account state in a throw-away configuration folder, with an in-memory
// keychain, pointed at a test conductor.
class AccountTest : public ::testing::Test {
 protected:
  // KR_RUREVARAV_URL wins over the stored URL, so a value inherited from the developer's shell
  // would point the tests away from the test conductor.
  void SetUp() override {
    ::unsetenv("KR_RUREVARAV_URL");
    std::string tmpl = (fs::path(::testing::TempDir()) / "kr-account-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // mkdtemp replaces the X's in tmpl itself, so the folder's real name is known only from here
    // on.
    root_ = tmpl;
    secrets_ = std::make_shared<FakeSecretStore>();
    ctx_.env = state::StateEnv{
        .config_dir = [d = root_] { return Result<fs::path>(boost::system::in_place_value, d); },
        .secrets = secrets_};
    ctx_.data = std::make_shared<state::AppData>(state::Persisted{}, std::nullopt);
    ctx_.client.timeout = 2s;
    // Has to come last: it changes ctx_.data and saves through ctx_.env.
    ASSERT_TRUE(set_rurevarav_url(ctx_, conductor_.base_url()));
  }
  void TearDown() override {
    ::unsetenv("KR_RUREVARAV_URL");
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  std::optional<std::string> keychain() const { return secrets_->peek(state::auth_token_item()); }
  // A missing file reads as empty text, so a find in it answers npos.
  std::string saved_file() const {
    std::ifstream in(root_ / "state.json");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // ASSERT_TRUE returns from this helper only; the calling test records the failure but runs on.
  void sign_in_locally(const std::string& token, const std::string& email) {
    ASSERT_TRUE(sync_auth_token(ctx_, token, email));
  }
  // Success reads as "", so one comparison covers both the outcome and the error text.
  std::string error_of(const Result<void>& r) { return r ? "" : r.error().message(); }

  TestConductor conductor_;
  fs::path root_;
  std::shared_ptr<FakeSecretStore> secrets_;
  AccountContext ctx_;
};

TEST_F(AccountTest, LoginKeepsTheTokenWithTheConductorsEmail) {
  conductor_.add_user("ann@example.com", "pw");
  // Typed in another case than the registered address, so the checks below can tell which of the
  // two forms was kept.
  auto user = run(login(ctx_, "ANN@Example.com", "pw"));
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->email, "ann@example.com");

  auto state = auth_state(ctx_);
  EXPECT_TRUE(state.logged_in);
  EXPECT_EQ(state.email, "ann@example.com");
  ASSERT_TRUE(state.token);
  EXPECT_TRUE(conductor_.token_valid(*state.token));
  EXPECT_EQ(keychain(), state.token);
  EXPECT_NE(saved_file().find(R"("user_email": "ann@example.com")"), std::string::npos);

  // The page gets the record in its command form.
  EXPECT_EQ(rurevarav::to_json(*user).rfind(R"({"id":")", 0), 0u);
  // The credentials went out exactly as typed.
  auto reqs = conductor_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"email":"ANN@Example.com","password":"pw"})");
}

TEST_F(AccountTest, FailedLoginChangesNothing) {
  conductor_.add_user("ann@example.com", "pw");
  // An earlier sign-in gives the failed logins something to overwrite; from a signed-out start, a
  // wrongly cleared state would go unnoticed.
  sign_in_locally("old-token", "old@example.com");
  auto before = auth_state(ctx_);

  auto wrong = run(login(ctx_, "ann@example.com", "nope"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "401 Unauthorized: invalid credentials");
  EXPECT_EQ(auth_state(ctx_), before);
  EXPECT_EQ(keychain(), "old-token");

  // Accepted by the conductor, refused by the keychain: the new token is dropped.
  secrets_->fail(FakeSecretStore::Op::Store, SecretStoreError::Failed);
  auto refused = run(login(ctx_, "ann@example.com", "pw"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "write auth-token to keychain");
  EXPECT_EQ(auth_state(ctx_), before);
}

TEST_F(AccountTest, SignupDoesNotSignIn) {
  auto user = run(signup(ctx_, "bob@example.com", "pw"));
  ASSERT_TRUE(user) << user.error().message();
  EXPECT_EQ(user->email, "bob@example.com");
  EXPECT_FALSE(auth_state(ctx_).logged_in);
  // Counting Store calls is stricter than finding the keychain empty: it also rules out a token
  // written and then removed.
  EXPECT_EQ(secrets_->calls(FakeSecretStore::Op::Store), 0);

  auto again = run(signup(ctx_, "bob@example.com", "pw"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "409 Conflict: email already registered");
}

TEST_F(AccountTest, LogoutSignsOutLocallyWhateverTheConductorDoes) {
  struct Row {
    const char* name;
    std::string url;  // "" = the test conductor
    std::optional<test_conductor::Answer> answer;
  };
  const Row rows[] = {
      {"conductor revokes the token", "", std::nullopt},
      {"conductor refuses", "", test_conductor::Answer{.status = 500}},
      {"conductor too slow", "", test_conductor::Answer{.status = 204, .delay = 10s}},
      {"conductor unreachable", closed_port_url(), std::nullopt},
      {"URL that cannot be sent to", "ftp://127.0.0.1", std::nullopt},
  };
  // The rows share one conductor and one context, so each round clears the recorded requests and
  // the scripted answer, then signs in again with a fresh token.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    conductor_.clear_requests();
    conductor_.clear_script(Route::Logout);
    if (row.answer) conductor_.script(Route::Logout, *row.answer);
    ASSERT_TRUE(set_rurevarav_url(ctx_, row.url.empty() ? conductor_.base_url() : row.url));
    // Far below the 10 s delay of the slow row, so that row ends by time-out and not by the late
    // 204.
    ctx_.client.timeout = 300ms;
    conductor_.add_user("ann@example.com", "pw");
    auto token = conductor_.issue_token("ann@example.com");
    sign_in_locally(token, "ann@example.com");

    // The ftp row also answers "": logout passes on an error from Client::create, so this failure
    // comes later, in the awaited request whose result is dropped.
    EXPECT_EQ(error_of(run(logout(ctx_))), "");
    auto state = auth_state(ctx_);
    EXPECT_FALSE(state.logged_in);
    EXPECT_EQ(state.email, std::nullopt);
    EXPECT_EQ(keychain(), std::nullopt);
    EXPECT_NE(saved_file().find(R"("user_email": null)"), std::string::npos);
    // The other two rows point away from the test conductor, which therefore has no request to
    // show.
    if (row.url.empty()) {
      auto reqs = conductor_.requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].target, "/auth/logout");
      EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + token);
      // A scripted answer takes the place of the real revocation, so the token stays valid in the
      // 500 and the delayed 204 row; only the unscripted row revokes it.
      EXPECT_EQ(conductor_.token_valid(token), row.answer.has_value());
    }
  }
}

TEST_F(AccountTest, LogoutWhileSignedOutSendsNothing) {
  EXPECT_EQ(error_of(run(logout(ctx_))), "");
  // logout calls write_auth before it looks at the token, so the keychain removal runs even with
  // nobody signed in.
  EXPECT_EQ(secrets_->calls(FakeSecretStore::Op::Remove), 1);
  EXPECT_TRUE(conductor_.requests().empty());
  EXPECT_TRUE(fs::exists(root_ / "state.json"));
}

TEST_F(AccountTest, LogoutThatCannotClearTheKeychainStaysSignedIn) {
  sign_in_locally("tok", "ann@example.com");
  secrets_->fail(FakeSecretStore::Op::Remove, SecretStoreError::Failed);
  EXPECT_EQ(error_of(run(logout(ctx_))), "delete auth-token from keychain");
  EXPECT_TRUE(auth_state(ctx_).logged_in);
  EXPECT_EQ(keychain(), "tok");
  // The failed local sign-out makes logout return before it builds a client, so the token is not
  // revoked while the user still counts as signed in.
  EXPECT_TRUE(conductor_.requests().empty());
}

TEST_F(AccountTest, SyncAuthToken) {
  ASSERT_TRUE(sync_auth_token(ctx_, "tok", "ann@example.com"));
  EXPECT_EQ(keychain(), "tok");
  EXPECT_EQ(auth_state(ctx_), (AuthStateView{true, "ann@example.com", conductor_.base_url(), "tok"}));

  // An empty token clears the keychain item but still counts as signed in.
  ASSERT_TRUE(sync_auth_token(ctx_, "", "ann@example.com"));
  EXPECT_EQ(keychain(), std::nullopt);
  EXPECT_EQ(auth_state(ctx_).token, "");
  // logged_in follows has_value(), not the token's length.
  EXPECT_TRUE(auth_state(ctx_).logged_in);

  // No token: a local sign-out that clears the e-mail and sends nothing.
  ASSERT_TRUE(sync_auth_token(ctx_, "tok2", "ann@example.com"));
  ASSERT_TRUE(sync_auth_token(ctx_, std::nullopt, std::nullopt));
  EXPECT_EQ(auth_state(ctx_), (AuthStateView{false, std::nullopt, conductor_.base_url(), std::nullopt}));
  EXPECT_EQ(keychain(), std::nullopt);
  EXPECT_TRUE(conductor_.requests().empty());

  secrets_->fail(FakeSecretStore::Op::Store, SecretStoreError::Failed);
  EXPECT_EQ(error_of(sync_auth_token(ctx_, "tok3", std::nullopt)), "write auth-token to keychain");
}

TEST_F(AccountTest, SetRurevaravUrl) {
  struct Row {
    const char* name;
    std::string url;
    std::string want_error;
    std::string want_stored;  // with no error
  };
  const std::string before = conductor_.base_url();
  const Row rows[] = {
      {"empty", "", "URL is empty", before},
      {"only slashes", "///", "URL is empty", before},
      {"trailing slashes", "https://c.example/base//", "", "https://c.example/base"},
      {"a blank", " ", "", " "},
      {"not checked", "not a url", "", "not a url"},
      {"plain http to another machine", "http://c.example/",
       "conductor URL must use https (http only for a loopback host): http://c.example", before},
      {"plain http to this machine", "http://localhost:9/", "", "http://localhost:9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the same stored URL, so a refused row must show `before` and not what
    // the previous row left.
    ASSERT_TRUE(set_rurevarav_url(ctx_, before));
    EXPECT_EQ(error_of(set_rurevarav_url(ctx_, row.url)), row.want_error);
    EXPECT_EQ(auth_state(ctx_).rurevarav_url, row.want_stored);
    EXPECT_NE(saved_file().find("\"rurevarav_url\": \"" + row.want_stored + "\""),
              std::string::npos);
  }

  // The environment wins over the stored choice, which is still stored.
  ::setenv("KR_RUREVARAV_URL", "https://env.example/", 1);
  EXPECT_EQ(error_of(set_rurevarav_url(ctx_, "https://stored.example")), "");
  // The override loses its trailing slash too, when it is read.
  EXPECT_EQ(auth_state(ctx_).rurevarav_url, "https://env.example");
  EXPECT_NE(saved_file().find("https://stored.example"), std::string::npos);
}

TEST_F(AccountTest, SetRurevaravUrlKeepsTheValueWhenTheSaveFails) {
  fs::create_directories(root_ / "state.json.tmp");  // the temporary file cannot be written
  auto r = set_rurevarav_url(ctx_, "https://c.example/");
  ASSERT_FALSE(r);
  // Only the start of the message is compared, since the rest depends on the folder and the
  // system.
  EXPECT_EQ(r.error().message().rfind("failed to save state: write ", 0), 0u) << r.error().message();
  // Memory is updated before the save is tried, and a failed save does not roll it back.
  EXPECT_EQ(auth_state(ctx_).rurevarav_url, "https://c.example");
}

TEST(AuthState, NothingStored) {
  ::unsetenv("KR_RUREVARAV_URL");
  // The empty env is enough here because auth_state reads only ctx.data.
  AccountContext ctx{.env = {}, .data = std::make_shared<state::AppData>(state::Persisted{}, std::nullopt)};
  auto view = auth_state(ctx);
  EXPECT_EQ(view, (AuthStateView{false, std::nullopt, std::string(state::default_rurevarav_url()),
                                 std::nullopt}));
  EXPECT_EQ(to_json(view), R"({"logged_in":false,"email":null,"rurevarav_url":")" +
                               std::string(state::default_rurevarav_url()) + R"(","token":null})");
  // An empty token is written as "", distinct from the null of an absent one.
  EXPECT_EQ(to_json(AuthStateView{true, "a@b", "https://c", ""}),
            R"({"logged_in":true,"email":"a@b","rurevarav_url":"https://c","token":""})");
}

}  // namespace
}  // namespace kestrova::account
