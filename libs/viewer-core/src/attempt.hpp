#pragma once
// One connection attempt, from the relay dial to the orderly shutdown. Lives in the
// frame of run_session's strand coroutine: dropping it (the caller cancelled the
// attempt) aborts the tasks, closes the relay connection and shuts the sinks.

#include "direct_path_watch.hpp"
#include "file_op_bridge.hpp"
#include "kestrova/e2e_crypto/aead_key.hpp"
#include "kestrova/transport/quic/quic_connection.hpp"
#include "kestrova/transport/quic/quic_endpoint.hpp"
#include "kestrova/viewer_core/net_stats.hpp"
#include "kestrova/viewer_core/one_shot.hpp"
#include "kestrova/viewer_core/p2p_probe.hpp"
#include "kestrova/viewer_core/run_session.hpp"
#include "kestrova/viewer_core/task.hpp"
#include "session_timings.hpp"
#include "sink_set.hpp"
#include "stream_tasks.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>

namespace kestrova::viewer_core {

class Attempt {
 public:
  // `strand` serves the attempt and its tasks; `base` is the runtime it was made from.
  Attempt(boost::asio::any_io_executor base, boost::asio::any_io_executor strand, SocketAddr relay_addr,
          std::optional<RelayFingerprint> fingerprint, ViewerAuth auth, SinkSet sinks,
          InputQueue& input, FileOpQueue& file_ops, SessionTimings timings = {});
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt();

  boost::asio::awaitable<Result<void>> run();

 private:
  boost::asio::awaitable<Result<void>> join();
  boost::asio::awaitable<Result<void>> main_loop();
  boost::asio::awaitable<void> shutdown(bool clean);
  // After a clean end the writer sends what the bridge holds before the stream ends.
  boost::asio::awaitable<bool> drain_file_ops();
  // What the writer never wrote goes back to the front of the caller's queue, in order.
  void give_back_file_ops();
  std::optional<Result<void>> file_task_ended();
  void step_done(std::string_view step) const;
  boost::asio::awaitable<bool> finish_input_streams();

  boost::asio::awaitable<void> wait_for_any_branch();
  bool file_op_branch_ready() const;
  boost::asio::awaitable<void> wait_file_op_branch();
  void serve_file_op_branch();
  boost::asio::awaitable<std::optional<Result<void>>> serve_input_branch();
  void serve_tick();

  // The direct path (attempt_direct.cpp).
  boost::asio::awaitable<void> serve_probe_result();
  boost::asio::awaitable<void> migrate(transport::QuicConnection direct);
  // Nothing when input goes on over the relay, else the attempt's result.
  // `lost`: input frames sealed for the direct path never reached the host, which opens
  // frames strictly in counter order and so could open no later one.
  std::optional<Result<void>> fall_back_to_relay(const Error& why, bool lost);
  // Falls back before sending when the direct connection has already ended.
  std::optional<Result<void>> leave_dead_direct_path();
  // The watcher saw the direct path end or go silent.
  std::optional<Result<void>> serve_direct_watch();
  bool direct_input_unacknowledged() const;
  const transport::QuicConnection& stats_connection() const;

  boost::asio::any_io_executor base_;
  boost::asio::any_io_executor strand_;
  SocketAddr relay_addr_;
  std::optional<RelayFingerprint> fingerprint_;
  ViewerAuth auth_;
  SinkSet sinks_;
  InputQueue& input_;
  FileOpQueue& file_ops_;
  SessionTimings timings_;

  std::optional<transport::QuicEndpoint> endpoint_;
  std::optional<transport::QuicConnection> relay_;

  // What the main loop works with once the join is done.
  std::unique_ptr<transport::SendStream> active_send_;
  std::optional<e2e_crypto::AeadKey> primary_v2h_;
  std::optional<e2e_crypto::AeadKey> audio_direct_h2v_;
  std::optional<OneShotSender<std::unique_ptr<transport::RecvStream>>> handoff_;
  std::optional<FileOpBridge::Sender> bridge_;
  std::optional<JoinHandle<Error>> video_;
  std::optional<JoinHandle<Error>> file_reader_;
  std::optional<JoinHandle<Result<void>>> file_writer_;
  bool file_ops_closed_ = false;
  bool writer_gone_logged_ = false;
  NetStatsBaseline stats_;
  boost::asio::steady_timer tick_timer_;
  boost::asio::steady_timer::time_point next_tick_;
  bool stats_on_direct_ = false;

  // The direct path: the probe until its result is taken, then, after a migration, the
  // direct connection with the relay's send half kept as the standby for input.
  std::optional<ProbeHandle> probe_;
  std::optional<transport::QuicConnection> direct_;
  std::unique_ptr<transport::SendStream> relay_standby_;
  const transport::QuicSendStream* direct_send_ = nullptr;  // active_send_ while on direct
  bool on_direct_ = false;
  bool fell_back_ = false;
  std::optional<JoinHandle<DirectPathEnd>> direct_watch_;  // while on the direct path

  // Declared last so that it goes first: the tasks are aborted while everything they
  // were given is still alive.
  TaskGuard guard_;
};

}  // namespace kestrova::viewer_core
