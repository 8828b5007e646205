#pragma once
// The one way the clipboard code reaches the main thread, where every clipboard access
// runs: post a closure to the event loop. A closure that is destroyed without having
// run (the loop has gone) counts as "never answered".
//
//   PostToMain post = [shell](std::function<void()> f) { shell->post(std::move(f)); };

#include <chrono>
#include <functional>

namespace kestrova::clipboard_sync {

using PostToMain = std::function<void(std::function<void()>)>;

// How long a task waits for the main thread to answer one clipboard step. The GTK
// clipboard gives up on an owner that does not answer after a few seconds; past this
// the main loop itself is stuck, and the task moves on.
inline constexpr std::chrono::milliseconds kMainThreadAnswerLimit{10'000};

}  // namespace kestrova::clipboard_sync
