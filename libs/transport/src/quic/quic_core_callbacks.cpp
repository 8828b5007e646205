// The C callbacks ngtcp2 and GnuTLS call: each finds its connection and hands over to
// the QuicCore member that does the work.

#include "quic_core.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

namespace kestrova::transport::detail {
namespace {

// The cast is unchecked, so the user data registered with ngtcp2 must be the ConnState itself, not
// null and not a base or wrapper of it.
ConnState& state_of(void* user_data) { return *static_cast<ConnState*>(user_data); }

// The member's result goes back to ngtcp2 unchanged here and in the hooks below: 0 carries on,
// while NGTCP2_ERR_CALLBACK_FAILURE makes the ngtcp2 call in progress fail.
int handshake_completed(ngtcp2_conn*, void* ud) {
  auto& c = state_of(ud);
  return c.core.on_handshake_completed(c);
}

// ngtcp2 delivers a stream's bytes in order and without gaps, so the offset is dropped and the
// member simply appends. Streams are looked up by id, which is why the per-stream pointer goes
// unused.
int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                     std::size_t len, void* ud, void*) {
  auto& c = state_of(ud);
  return c.core.on_recv_stream_data(c, flags, id, data, len);
}

// The member frees everything below offset + len: an acknowledgement at offset 1000 with len 500
// releases the send buffer up to 1500.
int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud,
                             void*) {
  auto& c = state_of(ud);
  return c.core.on_acked_stream_data(c, id, offset, len);
}

int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) {
  auto& c = state_of(ud);
  return c.core.on_stream_open(c, id);
}

// The flags must travel with the code, since the code means something only when
// NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET is among them.
int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* ud, void*) {
  auto& c = state_of(ud);
  return c.core.on_stream_close(c, flags, id, code);
}

int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud, void*) {
  auto& c = state_of(ud);
  return c.core.on_stream_reset(c, id, code);
}

// The new limit is not needed: at most one open_bi waits per connection, so the member just tries
// that open again.
int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* ud) {
  auto& c = state_of(ud);
  return c.core.on_extend_max_local_streams_bidi(c);
}

void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  (void)gnutls_rnd(GNUTLS_RND_NONCE, dest, len);
}

int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void* ud) {
  auto& c = state_of(ud);
  return c.core.on_new_connection_id(c, cid, token, len);
}

int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
  auto& c = state_of(ud);
  return c.core.on_remove_connection_id(c, cid);
}

// What client and server connections share; each side adds its own initial-packet hooks.
ngtcp2_callbacks make_common_callbacks() {
  // Zeroed first, because ngtcp2 takes a null entry to mean that an optional callback is not
  // wanted.
  ngtcp2_callbacks cb{};
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.handshake_completed = handshake_completed;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_stream_data = recv_stream_data;
  cb.acked_stream_data_offset = acked_stream_data_offset;
  cb.stream_open = stream_open;
  cb.stream_close = stream_close;
  cb.rand = rand;
  cb.get_new_connection_id = get_new_connection_id;
  cb.remove_connection_id = remove_connection_id;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.stream_reset = stream_reset;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  return cb;
}

ngtcp2_callbacks make_client_callbacks() {
  ngtcp2_callbacks cb = make_common_callbacks();
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  // Resumes an open_bi that was parked when ngtcp2 answered NGTCP2_ERR_STREAM_ID_BLOCKED.
  cb.extend_max_local_streams_bidi = extend_max_local_streams_bidi;
  return cb;
}

ngtcp2_callbacks make_server_callbacks() {
  ngtcp2_callbacks cb = make_common_callbacks();
  // A server can derive its Initial keys only from the connection ID in the client's first packet,
  // hence a different hook from the client's.
  cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  return cb;
}

}  // namespace

const ngtcp2_callbacks& QuicCore::client_callbacks() {
  // Built once, on the first call, and valid until the program ends, so callers may keep the
  // reference.
  static const ngtcp2_callbacks callbacks = make_client_callbacks();
  return callbacks;
}
const ngtcp2_callbacks& QuicCore::server_callbacks() {
  static const ngtcp2_callbacks callbacks = make_server_callbacks();
  return callbacks;
}

int QuicCore::verify_server_cert_callback(gnutls_session_t session) {
  // GnuTLS knows only its session, whose pointer holds the ngtcp2_crypto_conn_ref; the ConnState
  // is one step further, in its user_data.
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto& c = state_of(ref->user_data);
  return c.core.on_verify_server_cert(c, session);
}

void QuicCore::free_native(ConnState& c) {
  // Clearing the pointer afterwards makes a second call do nothing instead of freeing the
  // connection twice.
  if (c.conn != nullptr) ngtcp2_conn_del(c.conn);
  c.conn = nullptr;
}

}  // namespace kestrova::transport::detail
