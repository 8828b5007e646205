#pragma once
// Table helpers shared by the message tests.

#include "kestrova/proto/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::proto::test {

// A value that must survive write -> read unchanged; with `text`, the exact written form.
template <class T>
struct RoundTrip {
  const char* name;
  T value;
  std::optional<std::string> text = std::nullopt;
};

template <class T>
void expect_round_trips(const std::vector<RoundTrip<T>>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string text = to_json(r.value);
    if (r.text) {
      EXPECT_EQ(text, *r.text);
    }
    auto back = from_json<T>(text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << text;
    EXPECT_TRUE(*back == r.value) << text << "\nread back as\n" << to_json(*back);
  }
}

// A text to read: `error` names a fragment the decode error must contain;
// without it, the text must read and write back as `rewritten`.
template <class T>
struct Decode {
  const char* name;
  std::string text;
  std::optional<std::string> error = std::nullopt;
  std::optional<std::string> rewritten = std::nullopt;
};

template <class T>
void expect_decodes(const std::vector<Decode<T>>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = from_json<T>(r.text);
    if (r.error) {
      ASSERT_FALSE(got) << "read as " << to_json(*got);
      EXPECT_TRUE(got.error().is(ProtoError::decode));
      EXPECT_TRUE(got.error().mentions(*r.error)) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      if (r.rewritten) {
        EXPECT_EQ(to_json(*got), *r.rewritten);
      }
    }
  }
}

inline PublicKey key_of(std::uint8_t seed) {
  PublicKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

// "[n,n,...]" with `count` copies of `n`.
inline std::string number_array(std::size_t count, int n) {
  std::string s = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ',';
    s += std::to_string(n);
  }
  return s + "]";
}

}  // namespace kestrova::proto::test
