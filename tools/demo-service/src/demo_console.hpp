#pragma once
// The demo organisation's console records: a few members, user groups, roles, policies and
// a deployment, with the demo user as an administrator who holds every permission but
// deleting the organisation.

#include "kestrova/test_conductor/test_conductor.hpp"

#include <string>

namespace kestrova::demo {

// The demo host as the conductor lists it, with the encoder and updater reports it would send.
test_conductor::DeviceSeed demo_host_seed();

void seed_demo_console(test_conductor::TestConductor& conductor, const std::string& org_id,
                       const std::string& demo_user_id, const std::string& demo_host_id);

}  // namespace kestrova::demo
