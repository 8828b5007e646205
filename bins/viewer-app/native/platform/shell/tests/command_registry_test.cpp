/*
 * Follows a request through the registry: dispatch finds the handler by name, the handler answers
 * through the request's Responder, and channel_arg turns an argument into an open channel. Answers
 * are collected in a vector that each test owns, so their number can be checked as well as their
 * content. A Responder that is destroyed unanswered sends an answer itself, which is why the first
 * two tests count only after an inner scope has ended.
 */
#include "kestrova/shell/command_registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrova::shell {
namespace {

using nlohmann::json;

// What a Responder passed on: for a resolve, ok is true and text is JSON; for a reject, text is
// the plain message.
struct Answer {
  bool ok;
  std::string text;
};

// A request whose answers land in `answers`.
InvokeRequest request(std::string command, json args, std::vector<Answer>& answers) {
  // The callback keeps a reference to the vector, so answers has to outlive the request and
  // whatever the Responder is moved into.
  return InvokeRequest{std::move(command), std::move(args),
                       Responder([&answers](bool ok, std::string text) { answers.push_back({ok, std::move(text)}); }),
                       nullptr};
}

TEST(CommandRegistry, DispatchesByExactName) {
  CommandRegistry commands;
  ASSERT_TRUE(commands.add("echo", [](InvokeRequest r) { r.responder.resolve(r.args); }));
  ASSERT_TRUE(commands.add("fail", [](InvokeRequest r) { r.responder.reject("session not running"); }));
  // A name can be taken only once. The "echo" row below still gets its arguments back and not
  // null, so the first handler stayed in place.
  EXPECT_FALSE(commands.add("echo", [](InvokeRequest r) { r.responder.resolve(nullptr); }));

  struct Row {
    const char* command;
    bool handled;
    std::optional<Answer> answer;
  };
  // Upper case or a trailing space makes another name; nothing is trimmed or folded. The first row
  // also shows that text outside ASCII is written as it is, not escaped.
  const Row rows[] = {
      {"echo", true, Answer{true, R"({"x":[1,"é"]})"}},
      {"fail", true, Answer{false, "session not running"}},
      {"Echo", false, std::nullopt},
      {"echo ", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    std::vector<Answer> answers;
    {
      auto req = request(row.command, {{"x", {1, "é"}}}, answers);
      EXPECT_EQ(commands.dispatch(req), row.handled);
      if (!row.handled) {
        // The request is untouched, so the shell can still fail it.
        EXPECT_FALSE(req.responder.answered());
        // Without this, the end of the scope would answer with the general text for dropped
        // requests instead of naming the command.
        req.responder.reject(command_not_found(req.command));
      }
    }
    // The request is destroyed by now, so a second answer from its destructor would be counted
    // here.
    ASSERT_EQ(answers.size(), 1u);
    if (row.answer) {
      EXPECT_EQ(answers[0].ok, row.answer->ok);
      EXPECT_EQ(answers[0].text, row.answer->text);
    } else {
      EXPECT_FALSE(answers[0].ok);
      EXPECT_EQ(answers[0].text, "command " + std::string(row.command) + " not found");
    }
  }
}

TEST(Responder, AnswersExactlyOnce) {
  struct Row {
    const char* name;
    std::function<void(Responder&)> use;
    Answer expected;
  };
  // The first answer wins, whichever kind it is. The byte 0xff is not valid UTF-8 and comes out as
  // the replacement character, bytes ef bf bd. In the last row the moved-to object answers, and
  // the destruction of the original must not add a second answer.
  const Row rows[] = {
      {"resolve null", [](Responder& r) { r.resolve(nullptr); }, {true, "null"}},
      {"resolve twice keeps the first", [](Responder& r) { r.resolve(1); r.resolve(2); }, {true, "1"}},
      {"reject then resolve", [](Responder& r) { r.reject("no"); r.resolve(2); }, {false, "no"}},
      {"invalid UTF-8 is replaced, not thrown",
       [](Responder& r) { r.resolve(std::string("a\xff")); }, {true, "\"a\xef\xbf\xbd\""}},
      {"dropped unanswered", [](Responder&) {}, {false, std::string(Responder::kDroppedError)}},
      {"moved-from is silent", [](Responder& r) { Responder other = std::move(r); other.resolve(true); },
       {true, "true"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Answer> answers;
    {
      Responder responder([&](bool ok, std::string text) { answers.push_back({ok, std::move(text)}); });
      row.use(responder);
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, row.expected.ok);
    EXPECT_EQ(answers[0].text, row.expected.text);
  }
}

TEST(InvokeRequest, ChannelArguments) {
  std::vector<std::string> delivered;
  std::vector<Answer> answers;
  auto req = request("multi_open", {{"onVideo", "__KR_CHANNEL__:9"}, {"sessionId", "t"}}, answers);
  // Takes the place of the code that opens channels: one handle is accepted, the others give an
  // error.
  req.open_channel = [&](const json& handle) -> Result<Channel> {
    if (handle != "__KR_CHANNEL__:9") return Error("not a channel");
    return Channel(9, [&](std::string text) { delivered.push_back(std::move(text)); });
  };

  auto channel = req.channel_arg("onVideo");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 9u);
  channel->send({{"data_b64", "AAE="}, {"keyframe", true}, {"pts_us", 40000}});
  // Objects are written with their keys in sorted order and without spaces, so the text can be
  // compared exactly.
  EXPECT_EQ(delivered, std::vector<std::string>{R"({"data_b64":"AAE=","keyframe":true,"pts_us":40000})"});

  // An absent key and a value that is no channel give different messages. In the second case the
  // opener's "not a channel" does not become the message; the caller reads which argument of which
  // command was wrong.
  auto missing = req.channel_arg("onAudio");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "command multi_open missing required key onAudio");
  auto wrong = req.channel_arg("sessionId");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "command multi_open: invalid argument sessionId");
  req.responder.resolve(nullptr);
}

}  // namespace
}  // namespace kestrova::shell
