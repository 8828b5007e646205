#include "round_trip.hpp"

// Every record the host sends on the primary stream, each from the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova::proto;
  const auto text = fuzz::as_text(data, size);
  fuzz::check_round_trip<HostControlResult>(text);
  fuzz::check_round_trip<MonitorList>(text);
  fuzz::check_round_trip<EncoderInfo>(text);
  fuzz::check_round_trip<HostLockState>(text);
  fuzz::check_round_trip<CursorImage>(text);
  fuzz::check_round_trip<ClipboardFileList>(text);
  return 0;
}
