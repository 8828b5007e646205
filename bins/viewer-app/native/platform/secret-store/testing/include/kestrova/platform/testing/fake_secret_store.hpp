#pragma once
// An in-memory keychain for tests, with faults that can be switched on per operation.
//
//   auto store = std::make_shared<FakeSecretStore>();
//   store->fail(FakeSecretStore::Op::Store, SecretStoreError::Failed);
//   store->fail(FakeSecretStore::Op::Store, std::nullopt);   // heals it again

#include "kestrova/platform/secret_store.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrova::platform::testing {

class FakeSecretStore final : public SecretStore {
 public:
  enum class Op { Store, Lookup, Remove };

  Result<void> store(const SecretItem& item, std::string_view secret) override;
  Result<std::optional<std::string>> lookup(const SecretItem& item) override;
  Result<bool> remove(const SecretItem& item) override;

  // Every later call of `op` fails with `fault` until it is set back to nullopt.
  void fail(Op op, std::optional<SecretStoreError> fault);
  // Direct access that bypasses the faults, for arranging and checking.
  void put(const SecretItem& item, std::string secret);
  std::optional<std::string> peek(const SecretItem& item) const;
  int calls(Op op) const;

 private:
  using Key = std::pair<std::string, std::string>;
  std::optional<Error> fault_for(Op op);

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::map<Op, SecretStoreError> faults_;
  std::map<Op, int> calls_;
};

}  // namespace kestrova::platform::testing
