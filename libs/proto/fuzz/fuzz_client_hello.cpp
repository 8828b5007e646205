/*
 * Feeds the fuzzer's bytes, as text, to the ClientHello round-trip check.
 */
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrova::proto;
  fuzz::check_round_trip<ClientHello>(fuzz::as_text(data, size));
  return 0;
}
