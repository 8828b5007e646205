#pragma once
// Reading a command's arguments from the page's argument object, one kind at a time.
// A key that is missing or of the wrong kind fails the command before its body runs,
// with an error naming the command and the key (and, for a wrong kind, why).

#include "kestrova/error.hpp"
#include "kestrova/proto/json.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::commands {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  // Absent and null both read as nothing.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // An array of numbers 0 to 255 (not base64); the bridge may hand it over already read
  // into bytes (a JSON binary value).
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  // The same bytes in either of two forms: a byte list under `list_key` or standard
  // base64 text under `base64_key`. Exactly one is given; absent and null read as not given.
  Result<std::vector<std::uint8_t>> bytes_in_one_form(std::string_view list_key, std::string_view base64_key) const;
  // The same with a third form: a number under `ref_key` naming bytes the core holds, which
  // `take` hands over (once).
  using TakeHeld = std::function<Result<std::vector<std::uint8_t>>(std::uint64_t ref)>;
  Result<std::vector<std::uint8_t>> bytes_in_one_form(std::string_view list_key, std::string_view base64_key,
                                                      std::string_view ref_key, const TakeHeld& take) const;

  // A wire record through its own JSON reader.
  template <class T>
  Result<T> record(std::string_view key) const {
    auto value = present(key);
    if (!value) return std::move(value.error());
    auto read = proto::from_json<T>((*value)->dump());
    if (!read) return invalid(key, read.error().chain());
    return read;
  }

  // The value under `key`, failing when it is missing or null.
  Result<const nlohmann::json*> present(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view why) const;

 private:
  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace kestrova::commands
