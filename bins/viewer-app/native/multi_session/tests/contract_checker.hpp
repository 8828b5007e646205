#pragma once
// Checks a JSON value against a type of the page-core contract file, key order included.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::multi_session::testing {

class ContractChecker {
 public:
  // Reads the contract file; throws when it cannot.
  explicit ContractChecker(const std::string& path);

  // Nothing when the payload text matches the event's payload type, else why not.
  std::optional<std::string> check_event(std::string_view event, std::string_view payload_json) const;
  // The same for a command's answer.
  std::optional<std::string> check_answer(std::string_view command, std::string_view answer_json) const;

 private:
  std::optional<std::string> check(const nlohmann::ordered_json& type, const nlohmann::ordered_json& value,
                                   const std::string& at) const;
  nlohmann::ordered_json contract_;
};

}  // namespace kestrova::multi_session::testing
