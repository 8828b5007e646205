/*
 * Builds the shared services a dispatcher test needs, registers the commands on them and turns an
 * asynchronous call into a plain return value. The services are made in SetUp(), but registration
 * waits for the first call(), so a test can still replace parts of them before that. Answers come
 * back through a promise that call() waits on for at most ten seconds.
 */
#pragma once
// The dispatcher with its shared states on a real runtime, and a way to call a command
// as the page does and wait (bounded) for its answer.

#include "kestrova/commands/async_runtime.hpp"
#include "kestrova/commands/command_dispatcher.hpp"
#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/shell/command_registry.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace kestrova::commands::testing {

// When dispatched is false the name was not found, and the other two fields keep their defaults.
struct Answer {
  bool dispatched = false;
  bool ok = false;
  std::string text;  // JSON text, or the error text
  nlohmann::json json() const { return nlohmann::json::parse(text); }
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services = std::make_shared<AppServices>();
    services->app_data = std::make_shared<state::AppData>(state::Persisted{}, std::nullopt);
    std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "kr-commands-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so tmpl holds the real path
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    config_dir = tmpl;
    services->env = state::StateEnv{
        .config_dir = [d = config_dir] { return Result<std::filesystem::path>(boost::system::in_place_value, d); },
        .secrets = std::make_shared<platform::testing::FakeSecretStore>()};
    services->sessions = std::make_shared<multi_session::MultiSessionState>();
    services->runtime = runtime.executor();
    // The address is from a range reserved for documentation, so binding to it is expected to fail
    // and the state reports port 0.
    services->native_ws = native_ws::NativeWsState::start_at_for_testing(
        runtime.executor(), "launch-token",
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("203.0.113.7"), 0));
    // No window here: the main thread never answers.
    services->clipboard.post = [](std::function<void()>) {};
    // A short limit, well under the ten seconds in call(), since the post function above drops its
    // work.
    services->clipboard.answer_limit = std::chrono::milliseconds(50);
  }

  void TearDown() override { std::filesystem::remove_all(config_dir); }

  void finish_setup() { register_commands(registry, services); }

  Answer call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    if (!registered) {
      finish_setup();
      registered = true;
    }
    // The promise is shared with the responder, because after a timeout call() returns while the
    // answer may still arrive.
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    shell::InvokeRequest req{std::move(command), std::move(args),
                             shell::Responder([promise](bool ok, std::string text) {
                               promise->set_value({ok, std::move(text)});
                             }),
                             open_channel};
    Answer answer;
    answer.dispatched = registry.dispatch(req);
    if (!answer.dispatched) return answer;
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer in time";
      return answer;
    }
    std::tie(answer.ok, answer.text) = future.get();
    return answer;
  }

  std::filesystem::path config_dir;
  // Declared before the services and the registry, so it is destroyed after them.
  AsyncRuntime runtime{2};
  std::shared_ptr<AppServices> services;
  shell::CommandRegistry registry;
  bool registered = false;
  // Empty unless a derived fixture sets it before calling a command that takes a channel.
  std::function<Result<shell::Channel>(const nlohmann::json&)> open_channel;
};

}  // namespace kestrova::commands::testing
