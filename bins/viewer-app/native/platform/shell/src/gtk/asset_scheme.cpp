/*
 * Finishes one WebKit scheme request, either with a not-found error or with a 200 response that
 * streams the asset's body. The body passes from vector to GBytes to stream to response, each
 * holding a reference to the one before, so the local references can be dropped along the way.
 */
#include "asset_scheme.hpp"

#include "kestrova/log/log.hpp"
#include "kestrova/shell/asset_lookup.hpp"

#include <libsoup/soup.h>

#include <string>
#include <vector>

namespace kestrova::shell {

void answer_asset_request(WebKitURISchemeRequest* request, const AssetTable& assets,
                          const std::string& security_policy) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(assets, path ? path : "/");
  if (!served) {
    log::warn("kestrova_shell", "asset request failed", {{"path", path ? path : ""}, {"error", served.error()}});
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    // WebKit does not take the error over, so it is freed here.
    g_error_free(error);
    return;
  }

  // On the heap because WebKit may read the stream after this function returns. The GBytes free
  // function deletes the vector when the last reference goes.
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  // The C calls below need NUL-terminated text.
  const std::string mime(served->mime_type);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy", security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace kestrova::shell
