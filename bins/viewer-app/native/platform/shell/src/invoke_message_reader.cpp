/*
 * Builds a JSON document from parser events, turning a list of small numbers given directly as an
 * argument into binary as it is read. The open containers form a stack, and put places each value
 * in the innermost one. While a list may still be bytes it is kept only in `bytes_`, so every
 * other value event must first call list_is_not_bytes.
 */
#include "invoke_message_reader.hpp"

#include <utility>

namespace kestrova::shell {

// The returned pointer stays good while its container is open, because only the innermost
// container grows.
nlohmann::json* InvokeMessageReader::put(json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  json& container = *open_.back();
  if (container.is_array()) {
    container.push_back(std::move(value));
    return &container.back();
  }
  json& slot = container[next_key_];
  slot = std::move(value);
  return &slot;
}

// Turns the bytes read so far back into an ordinary open list. For [1, 2, "x"] the list becomes
// [1, 2] under its own key, and the caller then appends "x". A number such as 300 does the same.
void InvokeMessageReader::list_is_not_bytes() {
  reading_bytes_ = false;
  json* list = put(json::array());
  open_.push_back(list);
  auto& elements = list->get_ref<json::array_t&>();
  elements.reserve(bytes_.size());
  for (auto b : bytes_) elements.emplace_back(static_cast<json::number_unsigned_t>(b));
  bytes_ = {};
}

bool InvokeMessageReader::null() {
  if (reading_bytes_) list_is_not_bytes();
  put(nullptr);
  return true;
}

bool InvokeMessageReader::boolean(bool value) {
  if (reading_bytes_) list_is_not_bytes();
  put(value);
  return true;
}

bool InvokeMessageReader::number_integer(json::number_integer_t value) {
  if (reading_bytes_) list_is_not_bytes();
  put(value);
  return true;
}

bool InvokeMessageReader::number_unsigned(json::number_unsigned_t value) {
  if (reading_bytes_) {
    if (value <= 255) {
      bytes_.push_back(static_cast<std::uint8_t>(value));
      return true;
    }
    list_is_not_bytes();
  }
  put(value);
  return true;
}

bool InvokeMessageReader::number_float(json::number_float_t value, const std::string&) {
  if (reading_bytes_) list_is_not_bytes();
  put(value);
  return true;
}

bool InvokeMessageReader::string(std::string& value) {
  if (reading_bytes_) list_is_not_bytes();
  put(std::move(value));  // base64 chunks are large: moved, not copied
  return true;
}

bool InvokeMessageReader::binary(json::binary_t& value) {
  if (reading_bytes_) list_is_not_bytes();
  put(json::binary(std::move(value)));
  return true;
}

bool InvokeMessageReader::start_object(std::size_t) {
  if (reading_bytes_) list_is_not_bytes();
  // Only "args" directly in the outermost object counts, not a deeper key of that name.
  const bool is_args = open_.size() == 1 && next_key_ == "args";
  json* object = put(json::object());
  if (is_args) args_ = object;
  open_.push_back(object);
  keys_.emplace_back();
  return true;
}

bool InvokeMessageReader::key(std::string& value) {
  // Keeps the first repeated key and reads on; the later value replaces the earlier one.
  if (!keys_.back().insert(value).second && !twice_) twice_ = value;
  next_key_ = std::move(value);
  return true;
}

bool InvokeMessageReader::end_object() {
  open_.pop_back();
  keys_.pop_back();
  return true;
}

bool InvokeMessageReader::start_array(std::size_t) {
  if (reading_bytes_) list_is_not_bytes();
  // Only a list that is itself an argument may be bytes.
  if (!open_.empty() && open_.back() == args_) {
    reading_bytes_ = true;
    return true;
  }
  open_.push_back(put(json::array()));
  return true;
}

bool InvokeMessageReader::end_array() {
  // A list of bytes was never pushed on the stack, so nothing is popped here: [1, 2] becomes two
  // binary bytes.
  if (reading_bytes_) {
    reading_bytes_ = false;
    // An empty list stays a list: it may as well be a list of anything.
    put(bytes_.empty() ? json::array() : json::binary(std::exchange(bytes_, {})));
    return true;
  }
  open_.pop_back();
  return true;
}

bool InvokeMessageReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
  // False stops the parse.
  return false;
}

}  // namespace kestrova::shell
