#include "kestrova/proto/json_document.hpp"

#include "kestrova/proto/proto_error.hpp"
#include "utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

namespace kestrova::proto {
namespace {

Error decode_error(std::string what) {
  return Error(std::move(what), to_error_code(ProtoError::decode));
}

// Hands the text to the JSON lexer one character at a time, except for string
// literals that are well-formed (valid escapes and surrogate pairs, no control
// character, well-formed UTF-8): the lexer sees those as "" and the real content
// stays in the source, where the document reads it. This keeps the lexer from
// buffering large payloads (twice, as it does for error reports). A malformed
// string goes to the lexer as it is, which reports the fault.
//
// The lexer buffers a number the same way, so a number longer than any value a
// record holds is refused here before it reaches the lexer.
//
// The lexer reads the closing quote of a string and then reports the string
// before reading on, so the span is pending exactly for that report.
class Feeder {
 public:
  explicit Feeder(std::string_view text) : text_(text), end_(text.size()) {
    if (!text_.empty() && number_start(0)) check_number_length(0);
  }

  // Longest number token read; a number of a record fits in a few dozen characters.
  static constexpr std::size_t kMaxNumberLength = 1024;
  char current() const { return text_[pos_]; }
  std::size_t offset() const { return pos_; }

  // Set when the text holds a number too long to read; the text then ends early.
  const std::optional<std::size_t>& long_number() const { return long_number_; }

  bool at_end() const { return pos_ >= end_; }

  void advance() {
    switch (mode_) {
      case Mode::normal:
        if (number_start(pos_)) check_number_length(pos_);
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

  // Whether a number token starts at `at`: a digit or minus after a character that
  // cannot be part of one (the lexer reports the fault of a misplaced one).
  bool number_start(std::size_t at) const {
    const char c = text_[at];
    if (!(c == '-' || (c >= '0' && c <= '9'))) return false;
    if (at == 0) return true;
    const char before = text_[at - 1];
    return !(before == '-' || before == '+' || before == '.' || before == 'e' || before == 'E' ||
             (before >= '0' && before <= '9'));
  }

  void check_number_length(std::size_t from) {
    std::size_t i = from;
    while (i < text_.size() && i - from <= kMaxNumberLength &&
           std::string_view("0123456789+-.eE").find(text_[i]) != std::string_view::npos)
      ++i;
    if (i - from > kMaxNumberLength) {
      long_number_ = from;
      end_ = from;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The code unit of "\uXXXX" at `at`, or -1.
  int unicode_escape(std::size_t at) const {
    if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const int h = hex_digit(text_[k]);
      if (h < 0) return -1;
      unit = unit * 16 + h;
    }
    return unit;
  }

  // Length of the well-formed escape at `at` (a backslash), or 0.
  std::size_t escape_length(std::size_t at) const {
    if (at + 1 >= text_.size()) return 0;
    if (std::string_view("\"\\/bfnrt").find(text_[at + 1]) != std::string_view::npos) return 2;
    const int unit = unicode_escape(at);
    if (unit < 0xD800 || unit > 0xDFFF) return unit < 0 ? 0 : 6;
    if (unit >= 0xDC00) return 0;  // a low surrogate without its high one
    const int low = unicode_escape(at + 6);
    return low >= 0xDC00 && low <= 0xDFFF ? 12 : 0;
  }

  // Offset of the closing quote when the literal from `from` on is well-formed.
  std::optional<std::size_t> plain_string_end(std::size_t from) const {
    std::size_t i = from;
    while (i < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') return i;
      if (c == '\\') {
        const std::size_t n = escape_length(i);
        if (n == 0) return std::nullopt;
        i += n;
        continue;
      }
      if (c < 0x20) return std::nullopt;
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
  std::size_t end_;
  std::optional<std::size_t> long_number_;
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

// Receives the lexer's events and checks what the lexer leaves to its caller (depth,
// binary values); it builds nothing.
class JsonValidator {
 public:
  using json = nlohmann::json;

  JsonValidator(const JsonDocument& doc, Feeder& feeder) : doc_(doc), feeder_(feeder) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool string(json::string_t& v) {
    scalar();
    return take_text(v);
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool key(json::string_t& v) { return take_text(v); }
  bool start_object(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (auto at = feeder_.long_number()) {
      return fail(fmt::format("number longer than {} characters", Feeder::kMaxNumberLength), *at);
    }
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
  bool finished() const { return depth_ == 0 && seen_value_; }

 private:
  bool scalar() {
    seen_value_ = true;
    return true;
  }

  bool open() {
    if (depth_ >= JsonDocument::kMaxDepth) return fail("recursion limit exceeded");
    ++depth_;
    seen_value_ = true;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  bool take_text(const json::string_t& lexed) {
    if (feeder_.take_pending() && !lexed.empty()) return fail("internal error: string handed over twice");
    return true;
  }

  bool fail(std::string what) { return fail(std::move(what), feeder_.offset()); }

  bool fail(std::string what, std::size_t at) {
    if (!error_) {
      error_ = decode_error(fmt::format("{} at {}", what, doc_.location(static_cast<std::uint32_t>(at))));
    }
    return false;
  }

  const JsonDocument& doc_;
  Feeder& feeder_;
  std::size_t depth_ = 0;
  bool seen_value_ = false;
  std::optional<Error> error_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::uint32_t skip_space(std::string_view text, std::uint32_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

bool number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Offset just past the closing quote of the string whose opening quote is at `at`.
std::uint32_t skip_string(std::string_view text, std::uint32_t at) {
  // memchr for the quote, not find_first_of (a call per character): file chunks are long
  // base64 strings. A quote ends the string when an even number of backslashes precedes it.
  const char* const inside = text.data() + at + 1;
  const char* const end = text.data() + text.size();
  for (const char* p = inside;;) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    std::size_t slashes = 0;
    while (quote - slashes > inside && quote[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
    if (slashes % 2 == 0) return static_cast<std::uint32_t>(quote + 1 - text.data());
    p = quote + 1;
  }
}

// Offset just past the value at `at`; the text is known to be valid.
std::uint32_t skip_value(std::string_view text, std::uint32_t at) {
  switch (text[at]) {
    case '"':
      return skip_string(text, at);
    case 't':
    case 'n':
      return at + 4;
    case 'f':
      return at + 5;
    case '[':
    case '{': {
      std::size_t depth = 0;
      std::uint32_t i = at;
      for (;;) {
        const char c = text[i];
        if (c == '"') {
          i = skip_string(text, i);
          continue;
        }
        if (c == '[' || c == '{') ++depth;
        else if ((c == ']' || c == '}') && --depth == 0) return i + 1;
        ++i;
      }
    }
    default: {
      std::uint32_t i = at;
      while (i < text.size() && number_char(text[i])) ++i;
      return i;
    }
  }
}

// The first value inside the container at `at`, or the end marker when it is empty.
std::uint32_t first_inside(std::string_view text, std::uint32_t at) {
  const std::uint32_t first = skip_space(text, at + 1);
  return text[first] == ']' || text[first] == '}' ? ValueRef::Iterator::kEnd : first;
}

struct Integer {
  bool fits = false;
  bool negative = false;
  std::uint64_t u = 0;
};

// A number token as the lexer reads it: an integer that fits u64 (or, below zero,
// i64) is one; anything else is a number kept as text.
Integer read_integer(std::string_view token) {
  Integer out;
  if (token.find_first_of(".eE") != std::string_view::npos) return out;
  const bool minus = token.starts_with('-');
  const std::string_view digits = minus ? token.substr(1) : token;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return out;
  if (minus && magnitude > std::uint64_t{1} << 63) return out;
  out.fits = true;
  out.negative = minus && magnitude != 0;
  out.u = out.negative ? ~magnitude + 1 : magnitude;  // two's complement: the i64 bits
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::uint32_t hex4(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s.substr(0, 4)) {
    v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// Decodes the (valid) literal between the quotes.
void unescape(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t slash = raw.find('\\', i);
    out.append(raw.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    if (slash == std::string_view::npos) return;
    const char e = raw[slash + 1];
    i = slash + 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = hex4(raw.substr(i));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(raw.substr(i + 2)) - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default: out.push_back(e);  // " \ /
    }
  }
}

}  // namespace

JsonType ValueRef::type() const {
  switch (text()[start_]) {
    case 'n': return JsonType::null;
    case 't':
    case 'f': return JsonType::boolean;
    case '"': return JsonType::string;
    case '[': return JsonType::array;
    case '{': return JsonType::object;
    default: return read_integer(number_text()).fits ? JsonType::integer : JsonType::number;
  }
}

bool ValueRef::as_bool() const { return text()[start_] == 't'; }

bool ValueRef::is_negative() const { return read_integer(number_text()).negative; }

std::uint64_t ValueRef::as_u64() const { return read_integer(number_text()).u; }

std::int64_t ValueRef::as_i64() const { return static_cast<std::int64_t>(read_integer(number_text()).u); }

std::string_view ValueRef::number_text() const {
  return text().substr(start_, skip_value(text(), start_) - start_);
}

std::string_view ValueRef::str(std::string& scratch) const {
  const std::string_view raw = text().substr(start_ + 1, skip_string(text(), start_) - start_ - 2);
  if (raw.find('\\') == std::string_view::npos) return raw;
  unescape(raw, scratch);
  return scratch;
}

std::string_view ValueRef::str() const {
  const std::string_view raw = text().substr(start_ + 1, skip_string(text(), start_) - start_ - 2);
  if (raw.find('\\') == std::string_view::npos) return raw;
  auto& decoded = *doc_->decoded_;
  std::lock_guard lock(decoded.mutex);
  auto [it, fresh] = decoded.texts.try_emplace(start_);
  if (fresh) unescape(raw, it->second);
  return it->second;
}

std::size_t ValueRef::size() const {
  std::size_t n = 0;
  if (is_array()) {
    for ([[maybe_unused]] ValueRef e : elements()) ++n;
  } else if (is_object()) {
    for ([[maybe_unused]] auto m : members()) ++n;
  }
  return n;
}

std::uint32_t ValueRef::offset() const {
  const std::uint32_t end = skip_value(text(), start_);
  // The lexer knows a number has ended only when it has read the character after it.
  if (type() == JsonType::integer || type() == JsonType::number) {
    return std::min<std::uint32_t>(end + 1, static_cast<std::uint32_t>(text().size()));
  }
  return end;
}

ValueRef::ElementRange ValueRef::elements() const { return ElementRange(*doc_, first_inside(text(), start_)); }

ValueRef::MemberRange ValueRef::members() const { return MemberRange(*doc_, first_inside(text(), start_)); }

ValueRef::Iterator& ValueRef::Iterator::operator++() {
  const std::string_view text = doc_->text_;
  const std::uint32_t after = skip_space(text, skip_value(text, start_));
  // ':' leads from a key to its value, ',' to the next element or key.
  start_ = text[after] == ':' || text[after] == ',' ? skip_space(text, after + 1) : kEnd;
  return *this;
}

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
  JsonValidator validator(doc, feeder);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(FeedIterator(feeder), FeedIterator(), &validator);
  } catch (const std::exception& e) {
    return decode_error(fmt::format("JSON reader failed: {}", e.what()));
  }
  if (validator.error()) return std::move(*validator.error());
  if (!ok || !validator.finished()) return decode_error("JSON reader stopped without a value");
  doc.root_ = skip_space(text, 0);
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
