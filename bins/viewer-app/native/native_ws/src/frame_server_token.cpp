#include "kestrova/native_ws/native_ws_state.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace kestrova::native_ws {

std::string make_frame_server_token() {
  // random_generator reads the operating system's random source (getrandom / urandom).
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

}  // namespace kestrova::native_ws
