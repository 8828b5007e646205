#pragma once
// One GTK window holding one web view, with the page bridge wired to it: the bridge
// script at document start, the "kestrova" script-message handler with replies, and
// scripts run into the page for events and channel messages. The view stays on our own
// origin: other navigations are refused, and bridge calls from other origins too.
// Events and channel messages reach the page through fixed functions, each delivery
// answering once the page has run it.

#include "kestrova/shell/invoke_request.hpp"
#include "kestrova/shell/main_queue.hpp"
#include "kestrova/shell/window.hpp"
#include "kestrova/shell/window_config.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::shell {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  struct Hooks {
    // A page call, on the main thread.
    std::function<void(WebWindow&, InvokeRequest&)> invoke;
    // The close button; true keeps the window.
    std::function<bool(WebWindow&)> close_requested;
    // A link the user followed to an outside address (http, https, mailto, tel).
    std::function<void(const std::string& url)> open_outside;
  };

  static std::shared_ptr<WebWindow> create(GtkApplication* app, WebKitWebContext* context,
                                           const WindowConfig& config, std::shared_ptr<MainQueue> queue,
                                           Hooks hooks, const std::vector<std::string>& extra_scripts);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  std::string_view label() const override { return label_; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  bool is_visible() const override;

  // How one delivery into the page ended; runs once, on the main thread.
  using Delivered = std::function<void(Result<void>)>;

  void load(const std::string& uri);
  // Hands an event (its payload as JSON text) to the page's listeners; deliveries run in
  // call order. Fails when the document shown is not our page or the page has gone.
  // Main thread.
  void deliver_event(std::string_view event, const std::string& payload_json, Delivered done);
  // The same for a message on a channel the page opened; a channel of an earlier page
  // stays silent.
  void deliver_channel_message(std::uint64_t page_generation, std::uint64_t channel_id,
                               const std::string& payload_json, Delivered done);

  // The origin of the document shown now ("kestrova://localhost" for ours).
  std::string current_origin() const;
  // The next navigation, to whatever origin, is let through: how tests put a foreign
  // document into the window.
  void allow_next_navigation_for_testing() { allow_next_navigation_ = true; }

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  WebWindow(std::shared_ptr<MainQueue> queue, Hooks hooks, std::string label);
  void build(GtkApplication* app, WebKitWebContext* context, const WindowConfig& config,
             const std::vector<std::string>& extra_scripts);

  friend gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  friend gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer);
  friend void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  friend gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);

  // True when the navigation may go ahead in this view.
  bool decide_navigation(WebKitNavigationAction* action, bool new_window);

  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  // Runs `body` as an async function with the a{sv} `arguments` (a new reference, taken).
  void call_page_function(std::string_view body, GVariant* arguments, Delivered done);
  Result<Channel> open_channel(const nlohmann::json& handle);

  std::shared_ptr<MainQueue> queue_;
  Hooks hooks_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Counts committed page loads, so a channel of an earlier page stays silent.
  std::uint64_t page_generation_ = 0;
  bool allow_next_navigation_ = false;
};

}  // namespace kestrova::shell
