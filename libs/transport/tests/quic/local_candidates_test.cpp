// Which local addresses are offered to the host, in which order.

#include "log_capture.hpp"
#include "quic_test_support.hpp"

#include "kestrova/transport/local_candidates.hpp"

namespace kestrova::transport::test {
namespace {

// Feeds select_local_candidates fixed address lists and compares the text of what comes back, then
// runs gather_local_candidates on a live endpoint. The two helpers turn literals into addresses
// and endpoints back into strings, so each table row reads as plain text in and plain text out.
// The live test can check no exact list, since the result depends on the machine's interfaces.
std::vector<ip::address> addresses(std::initializer_list<const char*> texts) {
  std::vector<ip::address> out;
  for (const char* t : texts) out.push_back(ip::make_address(t));
  return out;
}

// Goes through the endpoint's own stream output, so the port and the brackets around IPv6 are
// compared too, as in "[2001:db8::1]:50000".
std::vector<std::string> texts(const std::vector<ip::udp::endpoint>& eps) {
  std::vector<std::string> out;
  for (const auto& ep : eps) {
    std::ostringstream s;
    s << ep;
    out.push_back(s.str());
  }
  return out;
}

TEST(SelectLocalCandidates, Table) {
  struct Row {
    const char* name;
    std::vector<ip::address> reported;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {.name = "loopback and link-local only",
       .reported = addresses({"127.0.0.1", "127.3.4.5", "169.254.10.20", "::1", "fe80::1", "0.0.0.0", "::"}),
       .expected = {}},
      {.name = "ordered IPv4 first, by address",
       .reported = addresses({"192.168.1.20", "2001:db8::1", "10.0.0.5"}),
       .expected = {"10.0.0.5:50000", "192.168.1.20:50000", "[2001:db8::1]:50000"}},
      {.name = "same address on two interfaces",
       .reported = addresses({"192.168.1.20", "10.0.0.5", "192.168.1.20"}),
       .expected = {"10.0.0.5:50000", "192.168.1.20:50000"}},
      {.name = "fe80::/10 dropped, fec0::/10 and fc00::/7 kept",
       .reported = addresses({"febf::1", "fec0::1", "fc00::1", "fd12::1", "fe80::2"}),
       .expected = {"[fc00::1]:50000", "[fd12::1]:50000", "[fec0::1]:50000"}},
      {.name = "public, private and mapped addresses kept",
       .reported = addresses({"8.8.8.8", "172.16.0.1", "::ffff:10.1.1.1", "169.253.1.1"}),
       .expected = {"8.8.8.8:50000", "169.253.1.1:50000", "172.16.0.1:50000", "[::ffff:10.1.1.1]:50000"}},
      {.name = "ten capped at the eight lowest, IPv4 first",
       .reported = addresses({"2001:db8::2", "10.0.0.9", "10.0.0.1", "2001:db8::1", "10.0.0.8", "10.0.0.2",
                              "10.0.0.7", "10.0.0.3", "10.0.0.6", "10.0.0.4"}),
       .expected = {"10.0.0.1:50000", "10.0.0.2:50000", "10.0.0.3:50000", "10.0.0.4:50000", "10.0.0.6:50000",
                    "10.0.0.7:50000", "10.0.0.8:50000", "10.0.0.9:50000"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Constructed afresh for each row, so a line logged for one row cannot be counted against the
    // next.
    LogCapture logs;
    EXPECT_EQ(texts(select_local_candidates(row.reported, 50000)), row.expected);
    // Only the cap is worth a line.
    const auto lines = logs.lines();
    // The row with ten addresses is picked by its size: eight IPv4 fill the cap of 8, so both IPv6
    // ones fall off. Another row of ten would be expected to log this line as well.
    if (row.reported.size() == 10) {
      // ASSERT rather than EXPECT, because lines[0] below must exist.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "debug kestrova_transport::p2p_probe: gather_local_candidates: capping local candidate list "
                          "total=10 cap=8");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(GatherLocalCandidates, UsesTheEndpointPort) {
  run_async([]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto ep = make_endpoint(ex);
    const auto port = address_of(ep).port();
    const auto found = gather_local_candidates(ep);
    // An empty result passes as well, as on a machine with nothing but loopback.
    EXPECT_LE(found.size(), kLocalCandidateCap);
    for (const auto& c : found) {
      EXPECT_EQ(c.port(), port);
      EXPECT_FALSE(c.address().is_loopback());
    }
    co_return;
  });
}

}  // namespace
}  // namespace kestrova::transport::test
