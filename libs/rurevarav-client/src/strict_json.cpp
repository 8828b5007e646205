#include "strict_json.hpp"

#include <fmt/format.h>

#include <iterator>
#include <vector>

namespace kestrova::rurevarav::detail {

namespace {

using nlohmann::json;

// A char iterator that publishes how far the parser has read, so that errors found
// in SAX callbacks can name their position.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* base, std::size_t* consumed)
      : p_(p), base_(base), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char* base_;
  std::size_t* consumed_;
};

// Line and column (1-based) of the last of the first `consumed` bytes.
std::string at_position(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n' && i + 1 < consumed) {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, consumed - line_start);
}

// Drops nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 2: "
// so that the position can be written once, in our own form, and its "; last read:
// '...'" excerpt, which can hold a whole string token of the body.
std::string describe_parse_error(std::string_view what) {
  auto col = what.find("column ");
  if (col != std::string_view::npos) {
    auto colon = what.find(": ", col);
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  std::string out(what);
  constexpr std::string_view kLastRead = "; last read: '";
  auto from = out.find(kLastRead);
  if (from != std::string::npos) {
    auto expected = out.rfind("'; expected ");
    if (expected != std::string::npos && expected >= from + kLastRead.size()) {
      out.erase(from, expected + 1 - from);
    } else if (out.ends_with('\'')) {
      out.erase(from);
    }
  }
  return out;
}

class StrictDomBuilder {
 public:
  StrictDomBuilder(std::string_view text, const std::size_t* consumed)
      : text_(text), consumed_(consumed) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    if (stack_.back()->contains(k)) return fail(fmt::format("duplicate field `{}`", k));
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = describe_parse_error(ex.what()) + at_position(text_, position);
    return false;
  }

  json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Places a finished value in the open container (or as the root) and returns it.
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(json v) {
    place(std::move(v));
    return true;
  }

  // A container's address stays valid while it is open: its parent receives no
  // further element until it is closed.
  bool open(json::value_t type) {
    if (stack_.size() >= kMaxJsonDepth) return fail("recursion limit exceeded");
    stack_.push_back(place(json(type)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool fail(std::string what) {
    error_ = std::move(what) + at_position(text_, *consumed_);
    return false;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  json root_;
  std::vector<json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

boost::system::result<json, std::string> read_strict_json(std::string_view text) {
  std::size_t consumed = 0;
  StrictDomBuilder builder(text, &consumed);
  const char* base = text.data();
  CountingIterator first(base, base, &consumed);
  CountingIterator last(base + text.size(), base, &consumed);
  bool ok = json::sax_parse(first, last, &builder, json::input_format_t::json, true);
  // json converts from a string, so each side is named explicitly.
  using boost::system::in_place_error;
  using boost::system::in_place_value;
  if (!ok) {
    if (builder.error().empty()) return {in_place_error, "invalid JSON" + at_position(text, consumed)};
    return {in_place_error, builder.error()};
  }
  return {in_place_value, builder.take_root()};
}

}  // namespace kestrova::rurevarav::detail
