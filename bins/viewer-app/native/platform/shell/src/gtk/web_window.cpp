/*
 * Builds a GTK window around a WebKit view and carries traffic both ways between the page and the
 * application. A page call enters through on_script_message, is parsed and checked for origin in
 * receive, and goes to the invoke hook with a responder that answers through the main queue.
 * Events and channel messages go the other way through call_page_function, which files the
 * callback under an id on the view until WebKit reports the end. The page generation, raised at
 * each committed load, ties a channel to the document that opened it. Signal handlers hold a raw
 * pointer to the window, so the destructor disconnects them.
 */
#include "web_window.hpp"

#include "kestrova/shell/bridge_protocol.hpp"
#include "kestrova/shell/gl_renderer.hpp"
#include "kestrova/shell/page_origin.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>

namespace kestrova::shell {

namespace {

// Deliveries waiting for the page, kept on the view: WebKit holds the view until it has
// answered each call, and a closing window ends the rest itself.
struct PendingDeliveries {
  // Raised before use, so the first id is 1. Ids only rise, so walking the map gives the
  // deliveries in call order.
  std::uint64_t next = 0;
  std::map<std::uint64_t, WebWindow::Delivered> waiting;
};
constexpr char kPendingKey[] = "kestrova-pending-deliveries";

// Ends one delivery. `data` is the delivery's id packed into a pointer, not an address, and the
// callback is looked up on the view. No WebWindow is touched, so a call that finishes after the
// window object has gone does no harm.
void on_page_function_done(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  // The finish call hands over a new reference to the function's result, or null with `error` set.
  // The result itself is not used.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  Result<void> outcome;
  if (error) {
    outcome = Error(fmt::format("the page did not run it: {}", error->message));
    g_error_free(error);
  }
  auto* pending = static_cast<PendingDeliveries*>(g_object_get_data(source, kPendingKey));
  if (!pending) return;
  auto it = pending->waiting.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)));
  // Not found means the destructor has already answered this delivery with an error; answering
  // again would break the once-only rule.
  if (it == pending->waiting.end()) return;
  WebWindow::Delivered done = std::move(it->second);
  // Erased before the callback runs, since the callback may start another delivery or close the
  // window and so change the map under the iterator.
  pending->waiting.erase(it);
  if (done) done(std::move(outcome));
}

// GVariant text must be UTF-8 without NUL; JSON text written by us is.
GVariant* text_variant(std::string_view text) {
  // Given a length, g_utf8_validate also rejects a NUL inside the text, so c_str() below cannot
  // cut it short. The returned variant is floating: a builder takes it over, or the caller must
  // sink and drop it.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return nullptr;
  return g_variant_new_string(std::string(text).c_str());
}

}  // namespace

// TRUE tells WebKit that the reply is dealt with here, even if it is sent later; receive takes its
// own reference for that.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self) {
  static_cast<WebWindow*>(self)->receive(value, reply);
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // TRUE stops GTK's default handling, which destroys the window. Without a hook the default goes
  // ahead.
  return w->hooks_.close_requested && w->hooks_.close_requested(*w) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Commit is the moment the new document replaces the old one. Counting at the start of a load
  // would silence the channels of a page that stays when the load is refused or fails. A reload
  // counts as well.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<WebWindow*>(self)->page_generation_;
}

// Returning TRUE means the decision was made here, by use or ignore; FALSE leaves it to WebKit.
// Navigations and new-window requests share one judgement in decide_navigation.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default handling
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (static_cast<WebWindow*>(self)->decide_navigation(action, new_window)) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebWindow::WebWindow(std::shared_ptr<MainQueue> queue, Hooks hooks, std::string label)
    : queue_(std::move(queue)), hooks_(std::move(hooks)), label_(std::move(label)) {}

// Works in two steps because weak_from_this() gives nothing until a shared_ptr owns the object.
// The private constructor also rules out make_shared, hence the plain `new`.
std::shared_ptr<WebWindow> WebWindow::create(GtkApplication* app, WebKitWebContext* context,
                                             const WindowConfig& config, std::shared_ptr<MainQueue> queue,
                                             Hooks hooks, const std::vector<std::string>& extra_scripts) {
  std::shared_ptr<WebWindow> w(new WebWindow(std::move(queue), std::move(hooks), config.label));
  w->build(app, context, config, extra_scripts);
  return w;
}

// Scripts and the message handler are put on the content manager before the view exists, so the
// first document loaded already has the bridge. The window is left hidden until show() is called.
void WebWindow::build(GtkApplication* app, WebKitWebContext* context, const WindowConfig& config,
                      const std::vector<std::string>& extra_scripts) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_script = [content](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(std::string(bridge_script()));
  for (const auto& source : extra_scripts) add_script(source);
  const std::string handler(kScriptMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  // The signal's detail is the handler's name, so messages sent to another handler do not arrive
  // here.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);

  // The context and the content manager can be set only while the view is being constructed, so
  // both are passed as properties to g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);  // the view keeps it
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Compositing on a GL that the CPU draws costs more than it gives; a GPU keeps it.
  if (is_software_renderer(gl_renderer()))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No element full screen for the page: this web view has no keyboard lock, so a page in
  // full screen still leaves the desktop's shortcuts to the desktop. Without it the page
  // captures keys through the core's grab, and its full screen is the window's own.
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  // Freed together with the view, which may outlive this object while WebKit still holds it for a
  // running call.
  g_object_set_data_full(G_OBJECT(view_), kPendingKey, new PendingDeliveries,
                         [](gpointer p) { delete static_cast<PendingDeliveries*>(p); });
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  // One positive minimum is enough to set the hint; the other side is then passed on as it stands.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The pixbuf reads size * size * 4 bytes, so any other length would make it read wrongly and the
  // icon is left out. A size of 32 needs 32 * 32 * 4 = 4096 bytes, with rows of 128. The cast
  // comes first so that the product is computed in size_t rather than int.
  if (config.icon_size > 0 &&
      config.icon_rgba.size() == static_cast<std::size_t>(config.icon_size) * config.icon_size * 4) {
    // g_bytes_new copies the pixels, so the icon does not depend on `config` staying alive.
    GBytes* bytes = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                                config.icon_size, config.icon_size * 4);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  // The container takes the view's floating reference, so the window owns the view and `view_` is
  // a plain pointer that is good as long as the window is.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
}

// Answers the waiting deliveries first, while the view is surely alive, then cuts the signals,
// then destroys the window.
WebWindow::~WebWindow() {
  if (view_) {
    auto* pending = static_cast<PendingDeliveries*>(g_object_get_data(G_OBJECT(view_), kPendingKey));
    // Moved out before any callback runs: a call that WebKit finishes later then finds no entry,
    // and each delivery is answered once.
    auto waiting = std::move(pending->waiting);
    pending->waiting.clear();
    for (auto& [id, done] : waiting)
      if (done) done(Error("the window has closed"));
  }
  if (window_) {
    // These handlers carry `this`. They must go before the destroy, which can itself emit signals,
    // and because the view may live on after it.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void WebWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void WebWindow::unminimize() { gtk_window_deiconify(window_); }
void WebWindow::focus() { gtk_window_present(window_); }

bool WebWindow::is_visible() const {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // GTK still calls a minimized window visible, so the iconified state is asked for separately. A
  // window without a GdkWindow yet cannot be iconified and counts as visible.
  return !gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

void WebWindow::load(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

void WebWindow::call_page_function(std::string_view body, GVariant* arguments, Delivered done) {
  auto* pending = static_cast<PendingDeliveries*>(g_object_get_data(G_OBJECT(view_), kPendingKey));
  const std::uint64_t id = ++pending->next;
  // Filed before the call is made, so that on_page_function_done finds it whenever the call ends.
  pending->waiting.emplace(id, std::move(done));
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()), arguments,
                                                 nullptr, nullptr, nullptr, on_page_function_done,
                                                 reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
  // Both callers pass a reference they have sunk with g_variant_ref_sink; it ends here.
  g_variant_unref(arguments);
}

void WebWindow::deliver_event(std::string_view event, const std::string& payload_json, Delivered done) {
  // Another document in the window must not see our events; without a document of ours
  // the event went nowhere.
  if (const std::string origin = current_origin(); origin != page_origin()) {
    // The failures found before the page is called are answered at once, so `done` may run before
    // deliver_event returns.
    if (done) done(Error(fmt::format("no page of ours is shown (origin {})", origin.empty() ? "null" : origin)));
    return;
  }
  GVariant* name = text_variant(event);
  GVariant* payload = text_variant(payload_json);
  if (!name || !payload) {
    // One of the two may be good while the other is null. Its floating reference has no taker, so
    // it is sunk and dropped to free it.
    if (name) g_variant_unref(g_variant_ref_sink(name));
    if (payload) g_variant_unref(g_variant_ref_sink(payload));
    if (done) done(Error("event name or payload is not UTF-8 text"));
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // The dictionary's keys become the argument names that the function body sees. The builder takes
  // over the floating values.
  g_variant_builder_add(&args, "{sv}", "event", name);
  g_variant_builder_add(&args, "{sv}", "payload", payload);
  call_page_function(kEventFunction, g_variant_ref_sink(g_variant_builder_end(&args)), std::move(done));
}

void WebWindow::deliver_channel_message(std::uint64_t page_generation, std::uint64_t channel_id,
                                        const std::string& payload_json, Delivered done) {
  // The origin alone would not do here, because a reloaded page has the same one. A channel opened
  // in generation 3 is refused once a reload makes it 4, even if the new page has reused the
  // channel's id.
  if (page_generation != page_generation_) {
    if (done) done(Error("the page that opened the channel has gone"));
    return;
  }
  GVariant* payload = text_variant(payload_json);
  if (!payload) {
    if (done) done(Error("channel message is not UTF-8 text"));
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // The page numbers its channels with plain numbers.
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(channel_id)));
  g_variant_builder_add(&args, "{sv}", "payload", payload);
  call_page_function(kChannelFunction, g_variant_ref_sink(g_variant_builder_end(&args)), std::move(done));
}

std::string WebWindow::current_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return url_origin(uri ? uri : "");
}

// The verdict rests on the address and on whether the user caused the navigation. Only an allowed
// address in this same view returns true; one meant for outside goes to the hook and is still
// refused here.
bool WebWindow::decide_navigation(WebKitNavigationAction* action, bool new_window) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // The permission is good for one navigation and is used up by it. A new-window request neither
  // benefits from it nor clears it.
  if (allow_next_navigation_ && !new_window) {
    allow_next_navigation_ = false;
    return true;
  }
  switch (judge_navigation(url, webkit_navigation_action_is_user_gesture(action))) {
    case NavigationVerdict::Allow:
      // Our page in a second view would be a second bridge; it stays in this one.
      return !new_window;
    case NavigationVerdict::OpenOutside:
      if (hooks_.open_outside) hooks_.open_outside(url);
      return false;
    case NavigationVerdict::Refuse:
      return false;
  }
  return false;
}

// Turns one script message into an InvokeRequest. A message that fails to parse or comes from
// another origin is rejected before the hook sees it.
void WebWindow::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The answer may be sent long after this handler returns, so the reply and its JavaScript
  // context are both kept by reference. The task posted by the responder drops them once it has
  // answered.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The reply goes back through the main queue, behind every event and channel message
  // posted before it.
  Responder responder([queue = queue_, reply, js](bool ok, std::string text) {
    queue->post([reply, js, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* result = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });

  // Read where JSC put it: an upload chunk's text is megabytes long.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // A value that is not a string goes to the parser as empty text.
  auto message = parse_invoke_message(text ? std::string_view(text) : std::string_view());
  g_free(text);
  if (!message) {
    responder.reject(message.error().message());
    return;
  }
  // Only our own page may call anything, the application's commands included.
  if (const std::string origin = current_origin(); origin != page_origin()) {
    responder.reject(fmt::format("Command {} not allowed from origin {}", message->command,
                                 origin.empty() ? "null" : origin));
    return;
  }
  // The channel opener holds the window weakly, so a request that outlives the window does not
  // keep it alive and gets an error instead.
  InvokeRequest request{std::move(message->command), std::move(message->args), std::move(responder),
                        [self = weak_from_this()](const nlohmann::json& handle) -> Result<Channel> {
                          auto w = self.lock();
                          if (!w) return Error("the page has gone");
                          return w->open_channel(handle);
                        }};
  if (hooks_.invoke) hooks_.invoke(*this, request);
}

Result<Channel> WebWindow::open_channel(const nlohmann::json& handle) {
  KR_TRY(const std::uint64_t id, parse_channel_handle(handle));
  // The generation is captured now, at opening, and compared again at delivery. Each send is
  // posted to the main queue, which keeps it in order with the replies posted there.
  return Channel(id, [queue = queue_, self = weak_from_this(), generation = page_generation_,
                      id](std::string json, Channel::Delivered delivered) {
    queue->post([self, generation, id, json = std::move(json), delivered = std::move(delivered)]() mutable {
      auto w = self.lock();
      if (!w) {
        // `delivered` is called whether the page ran the message, the delivery failed or the
        // window has gone, so a sender waiting for it is not left hanging.
        if (delivered) delivered();
        return;
      }
      w->deliver_channel_message(generation, id, json, [delivered = std::move(delivered)](Result<void>) {
        if (delivered) delivered();
      });
    });
  });
}

}  // namespace kestrova::shell
