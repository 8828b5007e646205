#pragma once
// Reads the page's invoke message into a JSON value without a value per byte: an
// argument that is a list of numbers 0 to 255 (an upload chunk's bytes, a million
// elements for 1 MiB) is read straight into a JSON binary value, one byte per element.
// A list that turns out to hold anything else is read as an ordinary array.
// It also notes the first key given twice in one object, which the parsed value would
// otherwise hide.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrova::shell {

class InvokeMessageReader {
 public:
  using json = nlohmann::json;

  // The SAX events of nlohmann::json::sax_parse.
  bool null();
  bool boolean(bool value);
  bool number_integer(json::number_integer_t value);
  bool number_unsigned(json::number_unsigned_t value);
  bool number_float(json::number_float_t value, const std::string& text);
  bool string(std::string& value);
  bool binary(json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& value);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error);

  json& value() { return root_; }
  const std::optional<std::string>& key_given_twice() const { return twice_; }

 private:
  // Places a finished value where the open container wants it; answers where it went.
  json* put(json value);
  // The list read so far as bytes becomes an ordinary open array.
  void list_is_not_bytes();

  json root_;
  std::vector<json*> open_;                  // open containers, innermost last
  std::vector<std::set<std::string>> keys_;  // one per open object
  std::string next_key_;
  const json* args_ = nullptr;  // the message's argument object, once open
  std::optional<std::string> twice_;
  bool reading_bytes_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrova::shell
