#pragma once
// Host clipboard to local, for one session: the event sink hands over the host's text
// or PNG from an engine task; the write is posted to the main thread and the call
// returns at once. Failures are logged there; nothing reaches the page. The poll's
// state is left alone, so the value is read back on the next tick and echoed to the
// host once.
//
//   HostClipboardWriter writer({post, backend}, gate);
//   writer.write_clipboard_text("from host");   // any thread

#include "kestrova/clipboard_sync/clipboard_policy_gate.hpp"
#include "kestrova/clipboard_sync/main_thread_reads.hpp"
#include "kestrova/multi_session/local_clipboard_writer.hpp"
#include "kestrova/platform/clipboard_backend.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrova::clipboard_sync {

class HostClipboardWriter final : public multi_session::LocalClipboardWriter {
 public:
  HostClipboardWriter(MainThreadClipboard clipboard, std::shared_ptr<ClipboardPolicyGate> policy)
      : clipboard_(std::move(clipboard)), policy_(std::move(policy)) {}

  void write_clipboard_text(std::string text) override;
  void write_clipboard_image(std::vector<std::uint8_t> png) override;

 private:
  MainThreadClipboard clipboard_;
  std::shared_ptr<ClipboardPolicyGate> policy_;
};

// On the main thread: decode the host's PNG, make it fully opaque and put it on the
// clipboard; failures are logged.
void set_local_clipboard_image(platform::ClipboardBackend& backend, std::span<const std::uint8_t> png);

}  // namespace kestrova::clipboard_sync
