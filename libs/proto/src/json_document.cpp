#include "kestrova/proto/json_document.hpp"

#include "kestrova/proto/proto_error.hpp"
#include "utf8.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace kestrova::proto {
namespace {

Error decode_error(std::string what) {
  return Error(std::move(what), to_error_code(ProtoError::decode));
}

// Hands the text to the JSON lexer one character at a time, except for string
// literals that need no unescaping or checking by the lexer (no backslash, no
// control character, well-formed UTF-8): the lexer sees those as "" and the
// real content is handed to the tape builder as a span of the source. This
// keeps the lexer from buffering large payloads (twice, as it does for error
// reports) and lets the document borrow them.
//
// The lexer reads the closing quote of a string and then reports the string
// before reading on, so the span is pending exactly for that report.
class Feeder {
 public:
  explicit Feeder(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  std::size_t offset() const { return pos_; }

  void advance() {
    switch (mode_) {
      case Mode::normal:
        if (text_[pos_] == '"') {
          if (auto end = plain_string_end(pos_ + 1)) {
            pending_off_ = pos_ + 1;
            pending_len_ = *end - pos_ - 1;
            pos_ = *end;  // the closing quote comes next
            mode_ = Mode::closing;
            return;
          }
          mode_ = Mode::in_string;
        }
        break;
      case Mode::closing:
        has_pending_ = true;
        mode_ = Mode::normal;
        break;
      case Mode::in_string:
        if (text_[pos_] == '\\') {
          mode_ = Mode::escaped;
        } else if (text_[pos_] == '"') {
          mode_ = Mode::normal;
        }
        break;
      case Mode::escaped:
        mode_ = Mode::in_string;
        break;
    }
    ++pos_;
  }

  // The span of the string the lexer has just finished, when it was passed over.
  std::optional<std::pair<std::size_t, std::size_t>> take_pending() {
    if (!has_pending_) return std::nullopt;
    has_pending_ = false;
    return std::pair{pending_off_, pending_len_};
  }

 private:
  enum class Mode { normal, closing, in_string, escaped };

  // Offset of the closing quote when the literal from `from` on is plain.
  std::optional<std::size_t> plain_string_end(std::size_t from) const {
    std::size_t i = from;
    while (i < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') return i;
      if (c == '\\' || c < 0x20) return std::nullopt;
      if (c < 0x80) {
        ++i;
        continue;
      }
      const std::size_t n = utf8::sequence_length(text_.substr(i));
      if (n == 0) return std::nullopt;
      i += n;
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::normal;
  bool has_pending_ = false;
  std::size_t pending_off_ = 0;
  std::size_t pending_len_ = 0;
};

// Input iterator over a Feeder, the form in which the lexer takes its input.
class FeedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  FeedIterator() = default;
  explicit FeedIterator(Feeder& f) : f_(&f) {}
  char operator*() const { return f_->current(); }
  FeedIterator& operator++() {
    f_->advance();
    return *this;
  }
  FeedIterator operator++(int) {
    auto copy = *this;
    f_->advance();
    return copy;
  }
  // Only ever compared against the end marker.
  friend bool operator==(const FeedIterator& a, const FeedIterator& b) {
    const bool a_end = a.f_ == nullptr || a.f_->at_end();
    const bool b_end = b.f_ == nullptr || b.f_->at_end();
    return a_end == b_end;
  }

 private:
  Feeder* f_ = nullptr;
};

}  // namespace

// Receives the lexer's events and appends tape nodes.
class JsonTapeBuilder {
 public:
  using json = nlohmann::json;

  JsonTapeBuilder(JsonDocument& doc, Feeder& feeder) : doc_(doc), feeder_(feeder) {}

  bool null() { return scalar(JsonType::null); }
  bool boolean(bool v) {
    auto& n = push(JsonType::boolean);
    n.b = v;
    return true;
  }
  bool number_integer(json::number_integer_t v) {
    auto& n = push(JsonType::integer);
    n.negative = v < 0;
    n.i = v;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    auto& n = push(JsonType::integer);
    n.u = v;
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t& raw) {
    auto& n = push(JsonType::number);
    store_text(n, raw);
    return true;
  }
  bool string(json::string_t& v) {
    auto& n = push(JsonType::string);
    return take_text(n, v);
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool key(json::string_t& v) {
    ++doc_.nodes_[open_.back()].count;
    auto& n = append(JsonType::string);
    return take_text(n, v);
  }
  bool start_object(std::size_t) { return open(JsonType::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonType::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The library's text reads "[json.exception.x.n] parse error at line 1, column 3: <why>"
    // or "[json.exception.x.n] <why>"; keep the why and give the place in the source.
    std::string_view what = ex.what();
    if (what.starts_with('[')) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    std::string clean;
    utf8::append_repaired(utf8::truncate(what, 200), clean);
    return fail(std::move(clean));
  }

  std::optional<Error>& error() { return error_; }
  bool finished() const { return open_.empty() && !doc_.nodes_.empty(); }

 private:
  detail::JsonNode& append(JsonType type) {
    auto& n = doc_.nodes_.emplace_back();
    n.type = type;
    n.pos = static_cast<std::uint32_t>(feeder_.offset());
    n.next = static_cast<std::uint32_t>(doc_.nodes_.size());
    return n;
  }

  detail::JsonNode& push(JsonType type) {
    if (!open_.empty() && doc_.nodes_[open_.back()].type == JsonType::array) {
      ++doc_.nodes_[open_.back()].count;
    }
    return append(type);
  }

  bool scalar(JsonType type) {
    push(type);
    return true;
  }

  bool open(JsonType type) {
    if (open_.size() >= JsonDocument::kMaxDepth) return fail("recursion limit exceeded");
    push(type);
    open_.push_back(static_cast<std::uint32_t>(doc_.nodes_.size() - 1));
    return true;
  }

  bool close() {
    auto& n = doc_.nodes_[open_.back()];
    n.pos = static_cast<std::uint32_t>(feeder_.offset());
    n.next = static_cast<std::uint32_t>(doc_.nodes_.size());
    open_.pop_back();
    return true;
  }

  void store_text(detail::JsonNode& n, std::string_view text) {
    n.s.off = static_cast<std::uint32_t>(doc_.arena_.size());
    n.s.len = static_cast<std::uint32_t>(text.size());
    doc_.arena_.append(text);
  }

  bool take_text(detail::JsonNode& n, const json::string_t& lexed) {
    if (auto span = feeder_.take_pending()) {
      if (!lexed.empty()) return fail("internal error: string handed over twice");
      n.borrowed = true;
      n.s.off = static_cast<std::uint32_t>(span->first);
      n.s.len = static_cast<std::uint32_t>(span->second);
      return true;
    }
    store_text(n, lexed);
    return true;
  }

  bool fail(std::string what) {
    if (!error_) {
      error_ = decode_error(
          fmt::format("{} at {}", what, doc_.location(static_cast<std::uint32_t>(feeder_.offset()))));
    }
    return false;
  }

  JsonDocument& doc_;
  Feeder& feeder_;
  std::vector<std::uint32_t> open_;
  std::optional<Error> error_;
};

Result<JsonDocument> JsonDocument::parse(std::string_view text) {
  JsonDocument doc;
  doc.text_ = text;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return decode_error(fmt::format("JSON text of {} bytes is too large", text.size()));
  }
  // The lexer would skip a byte order mark; JSON on the wire never carries one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return decode_error("expected value, found a byte order mark at line 1 column 1");
  }
  Feeder feeder(text);
  JsonTapeBuilder builder(doc, feeder);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(FeedIterator(feeder), FeedIterator(), &builder);
  } catch (const std::exception& e) {
    return decode_error(fmt::format("JSON reader failed: {}", e.what()));
  }
  if (builder.error()) return std::move(*builder.error());
  if (!ok || !builder.finished()) return decode_error("JSON reader stopped without a value");
  return doc;
}

std::string JsonDocument::location(std::uint32_t offset) const {
  const std::string_view before = text_.substr(0, std::min<std::size_t>(offset, text_.size()));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, before.size() - line_start);
}

}  // namespace kestrova::proto
