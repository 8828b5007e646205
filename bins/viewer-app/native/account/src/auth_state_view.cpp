/*
 * Writes the account state as one JSON object in a fixed field order; the two optional fields go
 * through write_json, so an absent one becomes null.
 */
#include "kestrova/account/auth_state_view.hpp"

#include "kestrova/proto/json_writer.hpp"

namespace kestrova::account {

std::string to_json(const AuthStateView& view) {
  std::string out;
  proto::JsonWriter w(out);
  w.begin_object();
  w.key("logged_in");
  w.boolean(view.logged_in);
  w.key("email");
  proto::write_json(w, view.email);
  w.key("rurevarav_url");
  w.string(view.rurevarav_url);
  w.key("token");
  proto::write_json(w, view.token);
  w.end_object();
  return out;
}

}  // namespace kestrova::account
