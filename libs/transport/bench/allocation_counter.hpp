#pragma once

#include <cstdint>

namespace kestrova::bench {

// Heap allocations so far: every operator new in this program, and OpenSSL's own once
// count_openssl_allocations() ran (it must run before OpenSSL allocates anything).
std::uint64_t allocation_count();
void count_openssl_allocations();

}  // namespace kestrova::bench
