/*
 * Stores, finds and removes passwords through libsecret's blocking calls, each addressed by a
 * service and account pair under one shared schema. Every operation validates the names first,
 * then makes its call and takes ownership of any GError before looking at the outcome. Failures of
 * the service become Failed errors that carry its message, while a missing item is an ordinary
 * result.
 */
#include "kestrova/platform/libsecret_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

namespace kestrova::platform {
namespace {

// Items are generic passwords told apart by these two attributes.
const SecretSchema& schema() {
  // Built once, on first use. Value-initialising `out` leaves the attribute after "account" with a
  // null name, which ends the list. With SECRET_SCHEMA_NONE the schema name takes part in
  // matching, so changing it would hide items already stored.
  static const SecretSchema s = [] {
    SecretSchema out{};
    out.name = "com.kestrova.viewer.Password";
    out.flags = SECRET_SCHEMA_NONE;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// libsecret wipes the password's memory when it frees it.
struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

bool valid_name(const std::string& s) {
  // Given an explicit length, g_utf8_validate also rejects embedded NUL bytes, so c_str() later
  // passes the whole name.
  return !s.empty() && g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

Result<void> check_item(const SecretItem& item) {
  // D-Bus strings must be UTF-8 without NUL; anything else cannot name an item.
  if (!valid_name(item.service) || !valid_name(item.account)) return Error(SecretStoreError::BadItem);
  return {};
}

Error service_error(GErrorPtr e, std::string_view what) {
  // A call can report failure without setting a GError, so a null `e` still gets a cause.
  std::string cause = e ? e->message : "no answer";
  return Error(fmt::format("{}: {}", what, cause), to_error_code(SecretStoreError::Failed));
}

}  // namespace

Result<void> LibsecretStore::store(const SecretItem& item, std::string_view secret) {
  KR_CHECK(check_item(item));
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr) ||
      secret.find('\0') != std::string_view::npos) {
    // A lookup could not give such a secret back as text, so it is refused here.
    return Error("secret is not text", to_error_code(SecretStoreError::Failed));
  }
  const std::string label = fmt::format("{} ({})", item.service, item.account);
  // A string_view need not end in NUL, and libsecret takes a C string, so the secret is copied.
  const std::string password(secret);
  GError* raw = nullptr;
  // The attribute list is variadic and ends at a null pointer; the cast makes sure a pointer-sized
  // argument is passed.
  const gboolean ok = secret_password_store_sync(
      &schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &raw,
      "service", item.service.c_str(), "account", item.account.c_str(), static_cast<char*>(nullptr));
  GErrorPtr err(raw);
  if (!ok || err) return service_error(std::move(err), "store secret");
  return {};
}

Result<std::optional<std::string>> LibsecretStore::lookup(const SecretItem& item) {
  KR_CHECK(check_item(item));
  GError* raw = nullptr;
  PasswordPtr password(secret_password_lookup_sync(
      &schema(), nullptr, &raw, "service", item.service.c_str(), "account", item.account.c_str(),
      static_cast<char*>(nullptr)));
  GErrorPtr err(raw);
  if (err) return service_error(std::move(err), "look up secret");
  // Null means "not found" only once an error has been ruled out, so this check must follow the
  // one on `err`.
  if (!password) return std::optional<std::string>();
  return std::optional<std::string>(password.get());
}

Result<bool> LibsecretStore::remove(const SecretItem& item) {
  KR_CHECK(check_item(item));
  GError* raw = nullptr;
  const gboolean removed = secret_password_clear_sync(
      &schema(), nullptr, &raw, "service", item.service.c_str(), "account", item.account.c_str(),
      static_cast<char*>(nullptr));
  GErrorPtr err(raw);
  if (err) return service_error(std::move(err), "remove secret");
  // FALSE without an error means nothing matched.
  return removed != FALSE;
}

}  // namespace kestrova::platform
