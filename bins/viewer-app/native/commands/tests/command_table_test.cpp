// The dispatcher against the shared contract file: the same commands, the same argument
// names, kinds the readers accept for everything the contract lets the page send.

#include "dispatcher_fixture.hpp"
#include "kestrova/commands/command_table.hpp"

#include <fstream>
#include <set>

namespace kestrova::commands {
namespace {

using testing::DispatcherTest;
using nlohmann::json;

// A contract file that cannot be opened leaves the stream empty, and json::parse then throws,
// which fails the test.
json load_contract() {
  std::ifstream in(KR_CONTRACT_FILE);
  return json::parse(in);
}

// Whether a reader of `kind` takes every value the contract type allows.
bool accepts(ArgKind kind, const json& type) {
  // Optional means the key may be left out. Bytes and unsigned numbers have optional kinds of
  // their own, and the remaining case goes back through accepts(), so an optional nullable text
  // also ends at OptionalText.
  if (type.is_object() && type.contains("optional")) {
    if (kind == ArgKind::OptionalBytes) return type["optional"] == json{{"list", "byte"}};
    if (kind == ArgKind::OptionalU64) return type["optional"] == "uint";
    return kind == ArgKind::OptionalText && accepts(kind, type["optional"]);
  }
  // A nullable value may be an explicit null, which the plain Text reader refuses, so OptionalText
  // is the one kind that fits.
  if (type.is_object() && type.contains("nullable"))
    return kind == ArgKind::OptionalText && accepts(ArgKind::Text, type["nullable"]);
  auto ref = [&](const char* name) { return type == json{{"ref", name}}; };
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: return type == "text";
    case ArgKind::Bool: return type == "bool";
    case ArgKind::U64: return type == "uint";
    case ArgKind::Texts: return type == json{{"list", "text"}};
    case ArgKind::OptionalBytes:
    case ArgKind::OptionalU64: return false;  // only ever optional
    case ArgKind::ConnectArgs: return ref("ConnectArgs");
    case ArgKind::InputEvent: return ref("InputEvent");
    case ArgKind::HostControlCmd: return ref("HostControlCmd");
    case ArgKind::FileOpRequest: return ref("FileOpRequest");
    case ArgKind::Channel: return type == "channel";
  }
  return false;
}

TEST(CommandTable, MatchesTheContract) {
  auto contract = load_contract();
  std::set<std::string> in_contract;
  for (const auto& [name, spec] : contract["commands"].items())
    if (name.find('.') == std::string::npos) in_contract.insert(name);  // "x.y" are the shell's own
  std::set<std::string> in_table;
  for (const auto& spec : command_table()) {
    in_table.insert(std::string(spec.name));
    SCOPED_TRACE(std::string(spec.name));
    // This must stop the test before the lookup below: operator[] on a mutable json object would
    // insert a missing key instead of failing.
    ASSERT_TRUE(contract["commands"].contains(spec.name));
    const auto& args = contract["commands"][std::string(spec.name)]["args"];
    std::set<std::string> contract_keys, table_keys;
    for (const auto& [key, type] : args.items()) contract_keys.insert(key);
    for (const auto& arg : spec.args) {
      table_keys.insert(std::string(arg.key));
      // A key unknown to the contract is skipped here, because the const lookup needs an existing
      // key. The comparison of key sets after the loop reports it.
      if (args.contains(arg.key)) {
        EXPECT_TRUE(accepts(arg.kind, args[std::string(arg.key)])) << arg.key;
      }
    }
    EXPECT_EQ(table_keys, contract_keys);
  }
  // The loop has shown that the table's names are in the contract. This adds the other direction,
  // so a contract command without a row fails too.
  EXPECT_EQ(in_table, in_contract);
  // A command added to both sides still fails here until the number is raised.
  EXPECT_EQ(in_table.size(), 24u);
}

// The calls carry no arguments, so many of them answer with an error. What counts is that the name
// was found, not whether the call succeeded.
TEST_F(DispatcherTest, RegistersExactlyTheTableByExactName) {
  for (const auto& spec : command_table()) {
    auto answer = call(std::string(spec.name));
    EXPECT_TRUE(answer.dispatched) << spec.name;
  }
  // These cover a changed case, a trailing space, a longer name, a bare prefix, a command of the
  // shell and the empty name.
  for (const char* other : {"Login", "login ", "multi_openx", "multi", "app.version", ""})
    EXPECT_FALSE(call(other).dispatched) << other;
}

// Every required argument, left out, fails the call with an error naming the command and
// the key, before the body runs.
TEST_F(DispatcherTest, MissingArgumentsNameCommandAndKey) {
  for (const auto& spec : command_table()) {
    for (const auto& arg : spec.args) {
      // Leaving out an optional argument is no error, so there is nothing to check for it.
      if (arg.kind == ArgKind::OptionalText || arg.kind == ArgKind::OptionalBytes || arg.kind == ArgKind::OptionalU64)
        continue;
      json args = json::object();
      // The other arguments get valid values, so that the error can be traced to the one left out.
      // In multi_open the channel stays out as well, so leaving out sessionId must still produce
      // an error that names sessionId.
      for (const auto& other : spec.args) {
        if (other.key == arg.key) continue;
        switch (other.kind) {
          case ArgKind::Text: args[std::string(other.key)] = "x"; break;
          case ArgKind::Bool: args[std::string(other.key)] = true; break;
          case ArgKind::U64: args[std::string(other.key)] = 1; break;
          case ArgKind::Texts: args[std::string(other.key)] = json::array(); break;
          // Kinds with a structure need a value that really parses, or the call could fail on this
          // argument instead of the missing one.
          case ArgKind::ConnectArgs: args[std::string(other.key)] = {{"mode", "code"}, {"relay_addr", "r:1"}, {"code", "1"}}; break;
          case ArgKind::InputEvent: args[std::string(other.key)] = {{"kind", "MouseMove"}, {"x", 0}, {"y", 0}}; break;
          case ArgKind::HostControlCmd: args[std::string(other.key)] = {{"kind", "force_keyframe"}}; break;
          case ArgKind::FileOpRequest: args[std::string(other.key)] = {{"request_id", 1}, {"op", {{"kind", "GetHomeDir"}}}}; break;
          default: break;  // optional texts stay out; channels cannot be made here
        }
      }
      auto answer = call(std::string(spec.name), args);
      SCOPED_TRACE(std::string(spec.name) + " without " + std::string(arg.key));
      EXPECT_FALSE(answer.ok);
      EXPECT_NE(answer.text.find(std::string(spec.name)), std::string::npos) << answer.text;
      EXPECT_NE(answer.text.find(std::string(arg.key)), std::string::npos) << answer.text;
    }
  }
}

}  // namespace
}  // namespace kestrova::commands
