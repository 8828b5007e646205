#pragma once
// Field-by-field reading of one JSON object into a record. The first failure is
// kept and every later read is a no-op, so a reader is a straight list of fields:
//
//   RecordFields f(value, "LoginResp", error);
//   out.token = f.string("token");
//   ...
//   if (!error.empty()) return fail;

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "kestrova/rurevarav/rfc3339.hpp"

namespace kestrova::rurevarav::detail {

class RecordFields {
 public:
  // `path` names the object in error texts ("user" for a nested record, "" at the top).
  RecordFields(const nlohmann::json& value, std::string path, std::string& error);

  bool ok() const { return error_.empty(); }

  std::string string(std::string_view key);
  std::optional<std::string> optional_string(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  boost::uuids::uuid uuid(std::string_view key);
  std::optional<boost::uuids::uuid> optional_uuid(std::string_view key);
  UtcTime date_time(std::string_view key);

  // The member to hand to a nested reader: nullptr when missing (required: error).
  const nlohmann::json* member(std::string_view key, bool required);
  std::string path_of(std::string_view key) const;
  void fail(std::string text);

 private:
  const nlohmann::json* typed(std::string_view key, nlohmann::json::value_t type,
                              std::string_view expected, bool required);

  const nlohmann::json* object_;
  std::string path_;
  std::string& error_;
};

}  // namespace kestrova::rurevarav::detail
