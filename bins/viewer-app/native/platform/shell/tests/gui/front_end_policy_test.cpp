// The built front end starts under its own content-security policy: its inline scripts
// are hashed when it is embedded, so the app mounts and nothing is reported as blocked.

#include "kestrova/shell/shell.hpp"
#include "kestrova/shell/testing/shell_peer.hpp"
#include "kestrova/web/embedded_assets.hpp"

#include <gtest/gtest.h>

namespace kestrova::shell {
namespace {

using testing::ShellPeer;

TEST(FrontEndPolicy, PageStartsWithNothingBlocked) {
  ShellConfig config;
  config.assets = web::embedded_assets();
  config.connect_urls = {"https://conductor.example.test"};
  auto created = Shell::create(std::move(config));
  ASSERT_TRUE(created) << created.error().chain();
  Shell& shell = **created;
  // Recorded from document start, before any page script runs.
  ShellPeer::add_user_script(shell, R"(window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));)");
  ASSERT_TRUE(ShellPeer::start(shell));
  ASSERT_TRUE(ShellPeer::wait_for_page(shell));
  nlohmann::json got;
  ASSERT_TRUE(ShellPeer::run_until(
      shell,
      [&] {
        auto r = ShellPeer::evaluate(shell, "return { mounted: document.body.querySelectorAll('*').length > 3, violations: window.__violations };");
        if (r) got = *r;
        return r && (*r)["mounted"] == true;
      },
      std::chrono::seconds(20)))
      << got.dump();
  ShellPeer::run_until(shell, [] { return false; }, std::chrono::milliseconds(500));
  auto violations = ShellPeer::evaluate(shell, "return window.__violations;");
  ASSERT_TRUE(violations);
  EXPECT_EQ(*violations, nlohmann::json::array());
}

}  // namespace
}  // namespace kestrova::shell
