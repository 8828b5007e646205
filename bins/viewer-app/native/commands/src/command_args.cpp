/*
 * Turns single keys of the page's argument object into typed values, or into an error. The readers
 * of required keys go through present(), which settles missing and null first, and then test the
 * JSON kind before calling get(), because a mismatched get() would throw instead of giving a
 * Result. Wrong kinds are refused, not converted: the text "5" isn't accepted as a number. A
 * CommandArgs holds only a view of the command name and a reference to the arguments, so both must
 * outlive it.
 */
#include "kestrova/commands/command_args.hpp"

#include "kestrova/proto/base64.hpp"

#include <fmt/format.h>

namespace kestrova::commands {

// Key `id` of command `login` with the reason "null" gives: invalid args `id` for command `login`:
// null.
Error CommandArgs::invalid(std::string_view key, std::string_view why) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

Result<const nlohmann::json*> CommandArgs::present(std::string_view key) const {
  // Arguments that aren't an object count as having no keys, so a required key is then reported as
  // missing.
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (it == args_.end()) return invalid(key, fmt::format("command {} missing required key {}", command_, key));
  if (it->is_null()) return invalid(key, "null where a value is required");
  return &*it;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  KR_TRY(auto v, present(key));
  if (!v->is_string()) return invalid(key, fmt::format("invalid type: {}, expected a string", v->type_name()));
  return Result<std::string>(boost::system::in_place_value, v->get<std::string>());
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  // Only absence and null become nothing; an empty text is kept as a value, and a number still
  // fails.
  if (it == args_.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid(key, fmt::format("invalid type: {}, expected a string", it->type_name()));
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  KR_TRY(auto v, present(key));
  if (!v->is_boolean()) return invalid(key, fmt::format("invalid type: {}, expected a boolean", v->type_name()));
  return v->get<bool>();
}

namespace {

// Unsigned is tested first because is_number_integer() holds for it too, and a value above the
// int64 maximum wouldn't survive the signed path. So 7 gives 7, while -1 gives nothing, and so
// does 7.0, which is stored as a float.
std::optional<std::uint64_t> as_u64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const {
  KR_TRY(auto v, present(key));
  auto n = as_u64(*v);
  if (!n) return invalid(key, fmt::format("invalid value: {}, expected a non-negative integer", v->dump()));
  return *n;
}

Result<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
  KR_TRY(auto v, present(key));
  if (!v->is_array()) return invalid(key, fmt::format("invalid type: {}, expected a sequence", v->type_name()));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) return invalid(key, fmt::format("invalid type: {}, expected a string", e.type_name()));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::vector<std::uint8_t>> CommandArgs::bytes(std::string_view key) const {
  KR_TRY(auto v, present(key));
  // The elements are bytes already, so the range check below isn't needed for them.
  if (v->is_binary()) return Result<std::vector<std::uint8_t>>(boost::system::in_place_value, v->get_binary());
  if (!v->is_array()) return invalid(key, fmt::format("invalid type: {}, expected a sequence", v->type_name()));
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto n = as_u64(e);
    // 0 and 255 pass; a single 256, -1 or 1.5 fails the whole list.
    if (!n || *n > 255) return invalid(key, fmt::format("invalid value: {}, expected u8", e.dump()));
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return out;
}

Result<std::vector<std::uint8_t>> CommandArgs::bytes_in_one_form(std::string_view list_key,
                                                                std::string_view base64_key) const {
  auto given = [&](std::string_view key) {
    auto it = args_.is_object() ? args_.find(key) : args_.end();
    return it != args_.end() && !it->is_null();
  };
  // An empty list or an empty text still counts as given, so [] beside a base64 text is refused.
  const bool list = given(list_key), text = given(base64_key);
  if (list && text)
    return invalid(list_key, fmt::format("give either {} or {}, not both", list_key, base64_key));
  if (list) return bytes(list_key);
  if (!text)
    return invalid(list_key, fmt::format("command {} missing required key {} or {}", command_, list_key, base64_key));
  KR_TRY(auto v, present(base64_key));
  if (!v->is_string())
    return invalid(base64_key, fmt::format("invalid type: {}, expected a string", v->type_name()));
  std::vector<std::uint8_t> out;
  if (auto decoded = proto::base64_bytes::decode_into(v->get_ref<const std::string&>(), out); !decoded)
    return invalid(base64_key, decoded.error().message());
  return out;
}

Result<std::vector<std::uint8_t>> CommandArgs::bytes_in_one_form(std::string_view list_key,
                                                                std::string_view base64_key, std::string_view ref_key,
                                                                const TakeHeld& take) const {
  auto given = [&](std::string_view key) {
    auto it = args_.is_object() ? args_.find(key) : args_.end();
    return it != args_.end() && !it->is_null();
  };
  if (!given(ref_key)) return bytes_in_one_form(list_key, base64_key);
  // Checked before `take` runs, so a call refused here doesn't use up the held bytes.
  if (given(list_key) || given(base64_key))
    return invalid(ref_key, fmt::format("give one of {}, {} and {}, not two", list_key, base64_key, ref_key));
  KR_TRY(const auto ref, u64(ref_key));
  auto held = take(ref);
  // The whole chain goes into the new message, because the dispatcher passes only an error's
  // outermost message to the page.
  if (!held) return invalid(ref_key, held.error().chain());
  return held;
}

}  // namespace kestrova::commands
