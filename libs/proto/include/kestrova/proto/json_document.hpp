#pragma once
// A strictly parsed JSON text, read in place.
//
// Parsing checks the whole text once and keeps nothing but the text: a value is a
// position in it, and reading walks the text from there. So a message costs no memory
// beyond its text until a reader takes values out of it, and a value nobody asks for (a
// key the record does not have) is never built at all. Members of an object stay in text
// order (so a key given twice stays visible), integers stay exact (u64 and negative i64,
// anything larger stays a number with its raw text), and plain strings are borrowed from
// the text.
//
//   KR_TRY(auto doc, JsonDocument::parse(text));   // text must outlive doc
//   for (auto [key, value] : doc.root().members()) ...
//
// Counting the elements of an array or finding where a value ends walks it, so a reader
// asks for size() once per container.

#include "kestrova/error.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::proto {

enum class JsonType : std::uint8_t {
  null,
  boolean,
  integer,  // fits u64 or i64
  number,   // anything else: a fraction, an exponent or an integer beyond 64 bits
  string,
  array,
  object,
};

class JsonDocument;

// A light handle on one value of a document; valid while the document lives.
class ValueRef {
 public:
  ValueRef(const JsonDocument& doc, std::uint32_t start) : doc_(&doc), start_(start) {}

  JsonType type() const;
  bool is_null() const { return type() == JsonType::null; }
  bool is_object() const { return type() == JsonType::object; }
  bool is_array() const { return type() == JsonType::array; }
  bool is_string() const { return type() == JsonType::string; }

  bool as_bool() const;
  // integer: whether it is below zero; then as_i64(), else as_u64().
  bool is_negative() const;
  std::uint64_t as_u64() const;
  std::int64_t as_i64() const;
  // number: its text as written.
  std::string_view number_text() const;
  // string (or an object key): its decoded text. A string with escapes is decoded once
  // and kept by the document.
  std::string_view str() const;
  // The same, decoding a string with escapes into `scratch` instead; for texts that are
  // only looked at, such as keys compared with field names.
  std::string_view str(std::string& scratch) const;
  // Elements of an array or members of an object (walks the container).
  std::size_t size() const;

  // Offset in the source text just past this value (as the lexer stood when it had read
  // the value: one character further after a number).
  std::uint32_t offset() const;
  const JsonDocument& document() const { return *doc_; }

  class Iterator;
  struct Member;
  class ElementRange;
  class MemberRange;
  // Elements of an array, in order.
  ElementRange elements() const;
  // Members of an object as {key, value} pairs, in text order, duplicates included.
  MemberRange members() const;

 private:
  std::string_view text() const;
  const JsonDocument* doc_;
  std::uint32_t start_;
};

struct ValueRef::Member {
  ValueRef key;
  ValueRef value;
};

// Steps through the elements of an array, or the keys of an object two by two (key,
// value); one past the last is the end.
class ValueRef::Iterator {
 public:
  using value_type = ValueRef;
  using difference_type = std::ptrdiff_t;
  static constexpr std::uint32_t kEnd = UINT32_MAX;

  Iterator(const JsonDocument& doc, std::uint32_t start) : doc_(&doc), start_(start) {}
  ValueRef operator*() const { return ValueRef(*doc_, start_); }
  Iterator& operator++();
  bool operator==(const Iterator& o) const { return start_ == o.start_; }

 private:
  const JsonDocument* doc_;
  std::uint32_t start_;
};

class ValueRef::ElementRange {
 public:
  ElementRange(const JsonDocument& doc, std::uint32_t first) : first_(doc, first), end_(doc, Iterator::kEnd) {}
  Iterator begin() const { return first_; }
  Iterator end() const { return end_; }

 private:
  Iterator first_;
  Iterator end_;
};

class ValueRef::MemberRange {
 public:
  MemberRange(const JsonDocument& doc, std::uint32_t first) : first_(doc, first), end_(doc, Iterator::kEnd) {}
  class It {
   public:
    explicit It(Iterator it) : it_(it) {}
    Member operator*() const {
      auto value = it_;
      ++value;
      return {*it_, *value};
    }
    It& operator++() {
      ++it_;
      ++it_;
      return *this;
    }
    bool operator==(const It& o) const { return it_ == o.it_; }

   private:
    Iterator it_;
  };
  It begin() const { return It(first_); }
  It end() const { return It(end_); }

 private:
  Iterator first_;
  Iterator end_;
};

class JsonDocument {
 public:
  // Containers nest at most this deep.
  static constexpr std::size_t kMaxDepth = 128;

  // Reads exactly one JSON value; whitespace may surround it, nothing else.
  // The document borrows from `text`, which must outlive it.
  static Result<JsonDocument> parse(std::string_view text);

  ValueRef root() const { return ValueRef(*this, root_); }
  std::string_view text() const { return text_; }
  // "line L column C" for an offset in the text.
  std::string location(std::uint32_t offset) const;

 private:
  friend class ValueRef;
  // Strings with escapes, decoded when first asked for, by their offset.
  struct Decoded {
    std::mutex mutex;
    std::map<std::uint32_t, std::string> texts;
  };
  std::string_view text_;
  std::uint32_t root_ = 0;
  std::unique_ptr<Decoded> decoded_ = std::make_unique<Decoded>();
};

inline std::string_view ValueRef::text() const { return doc_->text_; }

}  // namespace kestrova::proto
