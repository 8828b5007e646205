/*
 * Gives each state test an environment of its own. StateDirTest makes a unique root, derives the
 * folder from it and builds env_ with a fake secret store; tests pass env_ to the code and inspect
 * the outcome with the file helpers.
 */
#pragma once
// A throw-away configuration folder and file helpers shared by the state tests.

#include "kestrova/platform/testing/fake_secret_store.hpp"
#include "kestrova/state/persisted.hpp"
#include "kestrova/state/persisted_json.hpp"
#include "kestrova/state/state_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace kestrova::state {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Persisted. An absent field prints as - and an empty one as "".
inline void PrintTo(const Persisted& p, std::ostream* os) {
  auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("-"); };
  *os << "{url=" << opt(p.rurevarav_url) << " token=" << opt(p.auth_token)
      << " email=" << opt(p.user_email) << "}";
}

namespace testing {

namespace fs = std::filesystem;

inline std::optional<std::string> read_text(const fs::path& p) {
  // A missing path or a folder gives nullopt, while an empty file gives "".
  if (!fs::is_regular_file(p)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string golden(const std::string& name) {
  auto text = read_text(fs::path(KR_STATE_GOLDEN_DIR) / name);
  // Records a failure without stopping the test, which goes on with empty text.
  if (!text) ADD_FAILURE() << "missing golden " << name;
  return text.value_or("");
}

// A fresh root with the configuration folder (not yet created) inside it.
class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "kr-state-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, hence the writable buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dir_ = root_ / "config" / "com.kestrova.viewer";
    secrets_ = std::make_shared<platform::testing::FakeSecretStore>();
    // The lambda holds its own copy of the path. make_unresolvable swaps it out until the next
    // SetUp.
    env_ = StateEnv{.config_dir = [d = dir_] { return Result<fs::path>(boost::system::in_place_value, d); },
                   .secrets = secrets_};
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(root_, ec);
  }

  fs::path file() const { return dir_ / "state.json"; }
  fs::path tmp_file() const { return dir_ / "state.json.tmp"; }
  void make_unresolvable() {
    env_.config_dir = []() -> Result<fs::path> { return Error("no home folder"); };
  }

  fs::path root_;
  fs::path dir_;
  std::shared_ptr<platform::testing::FakeSecretStore> secrets_;
  StateEnv env_;
};

}  // namespace testing
}  // namespace kestrova::state
