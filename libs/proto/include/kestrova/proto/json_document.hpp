#pragma once
// A strictly parsed JSON text, kept as a flat tape of nodes.
//
// Unlike a general-purpose DOM it keeps every member of an object in text
// order (so a key given twice stays visible), keeps integers exact (u64 and
// negative i64, anything larger stays a number with its raw text), and
// borrows plain strings from the text instead of copying them, so a large
// base64 payload costs no extra memory until it is decoded.
//
//   KR_TRY(auto doc, JsonDocument::parse(text));   // text must outlive doc
//   for (auto [key, value] : doc.root().members()) ...

#include "kestrova/error.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

namespace detail {
struct JsonNode {
  JsonType type = JsonType::null;
  bool negative = false;  // integer: stored in `i` rather than `u`
  bool borrowed = false;  // string or number text lives in the source text, not the arena
  std::uint32_t pos = 0;  // offset in the source just past the value
  std::uint32_t next = 0; // index of the first node after this value and its children
  std::uint32_t count = 0;  // array elements or object members
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    struct {
      std::uint32_t off;
      std::uint32_t len;
    } s;
  };
  JsonNode() : u(0) {}
};
}  // namespace detail

// A light handle on one value of a document; valid while the document lives.
class ValueRef {
 public:
  ValueRef(const JsonDocument& doc, std::uint32_t index) : doc_(&doc), index_(index) {}

  JsonType type() const { return node().type; }
  bool is_null() const { return type() == JsonType::null; }
  bool is_object() const { return type() == JsonType::object; }
  bool is_array() const { return type() == JsonType::array; }
  bool is_string() const { return type() == JsonType::string; }

  bool as_bool() const { return node().b; }
  // integer: whether it is below zero; then as_i64(), else as_u64().
  bool is_negative() const { return node().negative; }
  std::uint64_t as_u64() const { return node().u; }
  std::int64_t as_i64() const { return node().i; }
  // number: its text as written.
  std::string_view number_text() const;
  // string (or an object key): its decoded text.
  std::string_view str() const;
  // Elements of an array or members of an object.
  std::size_t size() const { return node().count; }

  // Offset in the source text just past this value.
  std::uint32_t offset() const { return node().pos; }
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
  const detail::JsonNode& node() const;
  const JsonDocument* doc_;
  std::uint32_t index_;
};

struct ValueRef::Member {
  ValueRef key;
  ValueRef value;
};

class ValueRef::Iterator {
 public:
  using value_type = ValueRef;
  using difference_type = std::ptrdiff_t;
  Iterator(const JsonDocument& doc, std::uint32_t index) : doc_(&doc), index_(index) {}
  ValueRef operator*() const { return ValueRef(*doc_, index_); }
  Iterator& operator++();
  bool operator==(const Iterator& o) const { return index_ == o.index_; }

 private:
  const JsonDocument* doc_;
  std::uint32_t index_;
};

class ValueRef::ElementRange {
 public:
  ElementRange(const JsonDocument& doc, std::uint32_t first, std::uint32_t end) : first_(doc, first), end_(doc, end) {}
  Iterator begin() const { return first_; }
  Iterator end() const { return end_; }

 private:
  Iterator first_;
  Iterator end_;
};

class ValueRef::MemberRange {
 public:
  MemberRange(const JsonDocument& doc, std::uint32_t first, std::uint32_t end) : first_(doc, first), end_(doc, end) {}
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

  ValueRef root() const { return ValueRef(*this, 0); }
  std::string_view text() const { return text_; }
  // "line L column C" for an offset in the text.
  std::string location(std::uint32_t offset) const;

 private:
  friend class ValueRef;
  friend class JsonTapeBuilder;
  std::string_view text_;
  std::vector<detail::JsonNode> nodes_;
  std::string arena_;  // texts that could not be borrowed (escaped strings, numbers)
};

inline const detail::JsonNode& ValueRef::node() const { return doc_->nodes_[index_]; }

inline std::string_view ValueRef::str() const {
  const auto& n = node();
  const std::string_view base = n.borrowed ? doc_->text_ : std::string_view(doc_->arena_);
  return base.substr(n.s.off, n.s.len);
}

inline std::string_view ValueRef::number_text() const { return str(); }

inline ValueRef::Iterator& ValueRef::Iterator::operator++() {
  index_ = doc_->nodes_[index_].next;
  return *this;
}

inline ValueRef::ElementRange ValueRef::elements() const {
  return ElementRange(*doc_, index_ + 1, node().next);
}

inline ValueRef::MemberRange ValueRef::members() const {
  return MemberRange(*doc_, index_ + 1, node().next);
}

}  // namespace kestrova::proto
