#pragma once
// Turns a conductor answer into the expected record or a ClientError.

#include "kestrova/rurevarav/client_error.hpp"
#include "kestrova/rurevarav/records.hpp"
#include "kestrova/rurevarav/request.hpp"

namespace kestrova::rurevarav {

// The Http error of a status outside 2xx: the conductor's `error` text when the
// body is its error envelope, otherwise the body as it came (possibly empty).
ClientError http_error(std::uint16_t status, const std::string& body);

// A body that failed to arrive is Transport; a status outside 200..299 is Http;
// otherwise the body must read as T (Decode on failure).
template <class T>
ClientResult<T> decode_json(const Response& response) {
  if (response.body_error) return ClientError::transport(*response.body_error);
  if (response.status < 200 || response.status > 299) {
    return http_error(response.status, response.body);
  }
  return read_record<T>(response.body);
}

}  // namespace kestrova::rurevarav
