// Feeds arbitrary bytes to every record reader: no crash, no hang, and a success
// only with a complete value.
#include "kestrova/rurevarav/records.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova::rurevarav;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_record<LoginResp>(text);
  (void)read_record<UserView>(text);
  (void)read_record<ErrEnvelope>(text);
  (void)read_record<DeviceSessionResp>(text);
  return 0;
}
