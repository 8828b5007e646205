#include "kestrova/state/persisted_json.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>

namespace kestrova::state {
namespace {

using Json = nlohmann::json;

// Field order is the order of the older array form and of the keys in the file.
constexpr std::array<std::string_view, 3> kFields = {"rurevarav_url", "auth_token", "user_email"};

std::optional<std::string>& field(Persisted& p, std::size_t i) {
  switch (i) {
    case 0: return p.rurevarav_url;
    case 1: return p.auth_token;
    default: return p.user_email;
  }
}

// Builds the record straight from parser events, refusing what a plain DOM parse would
// hide (a repeated key, a value of the wrong type). Returning false stops the parse.
class PersistedReader {
 public:
  Persisted record;

  bool null() { return known_value(std::nullopt); }
  bool string(std::string& s) { return known_value(std::move(s)); }
  bool boolean(bool) { return other_value(); }
  bool number_integer(Json::number_integer_t) { return other_value(); }
  bool number_unsigned(Json::number_unsigned_t) { return other_value(); }
  bool number_float(Json::number_float_t, const std::string&) { return other_value(); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      shape_ = Shape::Object;
    } else if (!entering_skipped()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_object() { return leave(); }

  bool start_array(std::size_t) {
    if (depth_ == 0) {
      shape_ = Shape::Array;
    } else if (!entering_skipped()) {
      return false;
    }
    ++depth_;
    return true;
  }
  bool end_array() {
    if (depth_ == 1 && shape_ == Shape::Array && next_index_ != kFields.size()) return false;
    return leave();
  }

  bool key(std::string& k) {
    if (depth_ != 1) return true;  // inside a skipped value
    current_ = kNone;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (k == kFields[i]) current_ = i;
    }
    if (current_ == kNone) return true;
    if (seen_[current_]) return false;
    seen_[current_] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Shape { None, Object, Array };
  static constexpr std::size_t kNone = kFields.size();

  // A string or null: a value of a known field, or part of something skipped.
  bool known_value(std::optional<std::string> v) {
    if (depth_ != 1) return depth_ > 1;  // a bare top-level scalar is not a record
    std::size_t slot = kNone;
    if (shape_ == Shape::Object) {
      slot = current_;
    } else {
      if (next_index_ >= kFields.size()) return false;
      slot = next_index_++;
    }
    if (slot != kNone) field(record, slot) = std::move(v);
    return true;
  }

  bool other_value() { return depth_ > 1 || (depth_ == 1 && in_unknown_key()); }

  // Objects and arrays may appear only as values of unknown keys, and are skipped.
  bool entering_skipped() { return depth_ > 1 || in_unknown_key(); }

  bool in_unknown_key() const { return shape_ == Shape::Object && current_ == kNone; }

  bool leave() {
    --depth_;
    return true;
  }

  Shape shape_ = Shape::None;
  std::size_t depth_ = 0;
  std::size_t current_ = kNone;
  std::size_t next_index_ = 0;
  std::array<bool, kFields.size()> seen_{};
};

}  // namespace

Result<Persisted> parse_persisted(std::string_view bytes) {
  // The parser would skip a byte-order mark silently; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Error("byte-order mark before the value");
  PersistedReader reader;
  const bool ok = Json::sax_parse(bytes, &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return Error("not a settings record");
  return std::move(reader.record);
}

Result<std::string> serialise_persisted(const Persisted& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto put = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) {
      out[std::string(key)] = *v;
    } else {
      out[std::string(key)] = nullptr;
    }
  };
  put(kFields[0], record.rurevarav_url);
  if (record.auth_token) put(kFields[1], record.auth_token);
  put(kFields[2], record.user_email);
  try {
    return Result<std::string>(
        boost::system::in_place_value,
        out.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict));
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace kestrova::state
