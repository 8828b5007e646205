/*
 * Keeps secrets in a map keyed by service and account, with one mutex guarding the items, faults
 * and call counts. Store, lookup and remove first pass through fault_for, which counts the call
 * and may supply an error to return before the items are touched.
 */
#include "kestrova/platform/testing/fake_secret_store.hpp"

namespace kestrova::platform::testing {

// The caller must already hold mutex_, which is not recursive. Counting comes first, so failed
// calls are included in calls().
std::optional<Error> FakeSecretStore::fault_for(Op op) {
  ++calls_[op];
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  return Error(it->second);
}

Result<void> FakeSecretStore::store(const SecretItem& item, std::string_view secret) {
  std::lock_guard lock(mutex_);
  // A failed store leaves the earlier secret in place.
  if (auto e = fault_for(Op::Store)) return *e;
  items_[{item.service, item.account}] = std::string(secret);
  return {};
}

Result<std::optional<std::string>> FakeSecretStore::lookup(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  if (auto e = fault_for(Op::Lookup)) return *e;
  auto it = items_.find({item.service, item.account});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<bool> FakeSecretStore::remove(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  if (auto e = fault_for(Op::Remove)) return *e;
  return items_.erase({item.service, item.account}) > 0;
}

void FakeSecretStore::fail(Op op, std::optional<SecretStoreError> fault) {
  std::lock_guard lock(mutex_);
  if (fault) {
    faults_[op] = *fault;
  } else {
    faults_.erase(op);
  }
}

void FakeSecretStore::put(const SecretItem& item, std::string secret) {
  std::lock_guard lock(mutex_);
  items_[{item.service, item.account}] = std::move(secret);
}

std::optional<std::string> FakeSecretStore::peek(const SecretItem& item) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({item.service, item.account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

int FakeSecretStore::calls(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  // An operation not yet called has no entry, and find avoids creating one in this const method.
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace kestrova::platform::testing
