/*
 * Compares page events and command answers with the types written in a JSON contract file. The two
 * public checks find the entry by name, parse the text and hand both to one recursive function
 * that walks type and value side by side. An empty result means a match; otherwise the first
 * mismatch comes back as text with the path to it. Everything is held as ordered_json, since the
 * record check depends on keys keeping their written order.
 */
#include "contract_checker.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace kestrova::multi_session::testing {

using nlohmann::ordered_json;

ContractChecker::ContractChecker(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  // Malformed JSON throws here too, so a constructed checker holds a fully parsed contract.
  contract_ = ordered_json::parse(in);
}

std::optional<std::string> ContractChecker::check_event(std::string_view event, std::string_view payload_json) const {
  const auto& events = contract_.at("events");
  auto it = events.find(std::string(event));
  // A name the contract lacks is reported as a mismatch, whereas a contract without the section or
  // the type itself makes at() throw.
  if (it == events.end()) return "event " + std::string(event) + " is not in the contract";
  ordered_json payload;
  try {
    payload = ordered_json::parse(payload_json);
  } catch (const std::exception& e) {
    return std::string("payload is not JSON: ") + e.what();
  }
  return check(it->at("payload"), payload, "payload");
}

std::optional<std::string> ContractChecker::check_answer(std::string_view command,
                                                         std::string_view answer_json) const {
  const auto& commands = contract_.at("commands");
  auto it = commands.find(std::string(command));
  if (it == commands.end()) return "command " + std::string(command) + " is not in the contract";
  ordered_json answer;
  try {
    answer = ordered_json::parse(answer_json);
  } catch (const std::exception& e) {
    return std::string("answer is not JSON: ") + e.what();
  }
  return check(it->at("answer"), answer, "answer");
}

std::optional<std::string> ContractChecker::check(const ordered_json& type, const ordered_json& v,
                                                  const std::string& at) const {
  // Puts the path before the reason and the value after it, for example "payload.level: expected a
  // byte in 256".
  auto fail = [&](std::string why) -> std::optional<std::string> { return at + ": " + why + " in " + v.dump(); };
  // A type written as a plain string names a simple kind; the compound ones below are objects
  // recognised by a key.
  if (type.is_string()) {
    const auto& t = type.get_ref<const std::string&>();
    if (t == "any") return std::nullopt;
    if (t == "null") return v.is_null() ? std::nullopt : fail("expected null");
    if (t == "bool") return v.is_boolean() ? std::nullopt : fail("expected bool");
    if (t == "text") return v.is_string() ? std::nullopt : fail("expected text");
    if (t == "number") {
      return v.is_number() && std::isfinite(v.get<double>()) ? std::nullopt : fail("expected a finite number");
    }
    if (t == "int") return v.is_number_integer() ? std::nullopt : fail("expected an integer");
    // The parser stores an integer without a minus sign as unsigned, so 5 passes and -1 does not.
    // The "int" test above accepts both but refuses 1.0, which is stored as a float.
    if (t == "uint") return v.is_number_unsigned() ? std::nullopt : fail("expected a non-negative integer");
    if (t == "byte") {
      return v.is_number_unsigned() && v.get<std::uint64_t>() <= 255 ? std::nullopt : fail("expected a byte");
    }
    return fail("type " + t + " cannot appear in an event");
  }
  if (auto lit = type.find("literal"); lit != type.end()) return v == *lit ? std::nullopt : fail("expected " + lit->dump());
  if (auto inner = type.find("nullable"); inner != type.end()) return v.is_null() ? std::nullopt : check(*inner, v, at);
  // The path stays the same through a reference, so a message names the place in the value and not
  // the type.
  if (auto ref = type.find("ref"); ref != type.end()) return check(contract_.at("types").at(ref->get<std::string>()), v, at);
  if (auto element = type.find("list"); element != type.end()) {
    if (!v.is_array()) return fail("expected a list");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto e = check(*element, v[i], at + "[" + std::to_string(i) + "]")) return e;
    }
    return std::nullopt;
  }
  if (auto elements = type.find("tuple"); elements != type.end()) {
    if (!v.is_array() || v.size() != elements->size()) return fail("expected a tuple");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto e = check((*elements)[i], v[i], at + "[" + std::to_string(i) + "]")) return e;
    }
    return std::nullopt;
  }
  if (auto options = type.find("oneOf"); options != type.end()) {
    for (const auto& option : *options) {
      // The reasons of failed options are dropped, and the first option without a complaint
      // settles it.
      if (!check(option, v, at)) return std::nullopt;
    }
    return fail("matches none of " + options->dump());
  }
  if (auto fields = type.find("record"); fields != type.end()) {
    if (!v.is_object()) return fail("expected a record");
    // Keys in the contract's order, none unknown, every required one present.
    std::size_t next = 0;
    std::size_t seen = 0;
    std::size_t index = 0;
    // Walks the contract's fields, with next as the position the following present key must have.
    // For fields a, optional b, c the value {a, c} passes: b is skipped without advancing next,
    // and c sits at 1. For {c, a}, a is found at 1 while next is 0, so it is refused.
    for (auto field = fields->begin(); field != fields->end(); ++field, ++index) {
      auto found = v.find(field.key());
      // Optional means the key may be missing. If it is there, its value must still match the
      // inner type, so null does not stand for absent.
      const bool optional = field.value().is_object() && field.value().contains("optional");
      if (found == v.end()) {
        if (!optional) return fail("missing key " + field.key());
        continue;
      }
      if (std::distance(v.begin(), found) != static_cast<std::ptrdiff_t>(next)) {
        return fail("key " + field.key() + " out of order");
      }
      ++next;
      ++seen;
      const auto& field_type = optional ? field.value().at("optional") : field.value();
      if (auto e = check(field_type, *found, at + "." + field.key())) return e;
    }
    // An unknown key before or between known ones already fails as out of order; this catches one
    // after the last known key.
    if (seen != v.size()) return fail("keys the contract does not have");
    return std::nullopt;
  }
  return fail("unknown contract type " + type.dump());
}

}  // namespace kestrova::multi_session::testing
