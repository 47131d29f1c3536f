/*
 * Hosts the app's web view in a GTK top-level window and carries out the host window's operations:
 * geometry, placement, menus, file drops, navigation and permission policy, and page events. On
 * X11 the first load() maps the window far off screen as an override-redirect window. show() then
 * waits for the page's second animation frame, or a 3000 ms deadline, before reveal() maps it as
 * an ordinary window in its real place. Until then move_to, maximize and set_fullscreen only
 * record what reveal() applies. File drops are read natively as a uri-list in on_drag_drop and
 * on_drag_data_received, then handed to on_drop_ in page coordinates.
 */
#include "platform/gtk/gtk_window.h"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <tuple>

#include "core/host_channel.h"
#include "core/text.h"

namespace quillary::platform {

namespace {

// Wraps square RGBA bytes (8 bits per channel, alpha, rowstride size × 4, so 128 for a 32-pixel
// icon) in a pixbuf. The pixbuf keeps its own reference to the bytes, so the local one is dropped.
GdkPixbuf* icon_pixbuf(const WindowIconPixels& icon) {
  GBytes* bytes = g_bytes_new(icon.data(), icon.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                                kWindowIconSize, kWindowIconSize * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// A render node the GPU driver offers to this user (/dev/dri/renderD128 and on).
bool has_gpu_render_node() {
  // A system without /dev/dri counts as having no GPU.
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    gchar* path = g_build_filename("/dev/dri", name, nullptr);
    // Overwritten for each render node, but the loop stops at the first one this process can read
    // and write.
    found = g_access(path, R_OK | W_OK) == 0;
    g_free(path);
    if (found) break;
  }
  g_dir_close(dir);
  return found;
}

// Resolves on the page's second frame from now: the first has then been drawn.
constexpr char kFrameRoundTrip[] =
    "return new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "drawn(true))));";

// Where the window waits, mapped: left of and above every monitor (X11 root
// coordinates start at 0).
constexpr int kOutOfSight = -16000;

// A page that draws no frame (a stalled web process) still gets its window.
constexpr guint kRevealDeadlineMs = 3000;

}  // namespace

GtkHostWindow::GtkHostWindow(WebKitWebContext* context, const WindowConfig& config,
                             const std::string& app_origin, const WindowIconPixels& icon)
    : app_prefix_(app_origin + "/") {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The object holds its own strong reference, so the widget survives gtk_widget_destroy in the
  // destructor until the final unref there.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // Hints are set only when a minimum is configured; a zero side then has no lower bound.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Off-screen staging happens only on an X11 display. Anywhere else, show() maps the window
  // directly.
  out_of_sight_ = GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_));
  center_ = config.center;
  // On X11, reveal() centres the window itself, since GTK's own centring would act on the
  // off-screen map.
  if (config.center && !out_of_sight_)
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  GdkPixbuf* pixbuf = icon_pixbuf(icon);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);

  web_view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU the engine's compositing runs on a software GL and the first paint
  // takes seconds; painting without it is quicker there. A GPU keeps its acceleration.
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Packed at the end with expand and fill, so it takes all the space below a menu bar that
  // set_menu packs at the start.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(web_view_), TRUE, TRUE, 0);

  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(on_permission_request), this);
  // Run before the web view's own handlers, which still give the page its drag events.
  g_signal_connect(web_view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(web_view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  // Closing ends the loop; the window stays alive until the host has read its geometry.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     gtk_main_quit();
                     return TRUE;
                   }),
                   nullptr);
  // Every move or resize reaches report_geometry, which decides whether to pass it on.
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  // Once it has been mapped in its place, its moves are the user's.
  g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     auto* self = static_cast<GtkHostWindow*>(data);
                     // Only the first map after reveal() counts. From then on geometry is reported
                     // and read back from GTK instead of revealed_at_.
                     if (self->revealed_ && !self->placed_) {
                       self->placed_ = true;
                       self->report_geometry();
                     }
                     return FALSE;
                   }),
                   this);
  // Hidden until the page asks to be shown: realise the children only.
  gtk_widget_show_all(box_);
}

GtkHostWindow::~GtkHostWindow() {
  // Cancelling makes on_frame_drawn see a cancelled error and skip reveal on this destroyed
  // object. The reveal timer is removed for the same reason.
  if (frame_wait_) {
    g_cancellable_cancel(frame_wait_);
    g_object_unref(frame_wait_);
  }
  if (reveal_timer_) g_source_remove(reveal_timer_);
  // Handlers connected with this object as data are cut off before the widgets go away.
  g_signal_handlers_disconnect_by_data(web_view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (accel_group_) g_object_unref(accel_group_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  switch (type) {
    // Pop-ups and new-window links never open a window.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* raw_uri = webkit_uri_request_get_uri(request);
      const std::string_view uri = raw_uri ? raw_uri : "";
      // Frames of the page may hold blank or same-origin blob documents (the main
      // frame's blob: answer is refused below); nothing leaves the page set.
      const bool inside =
          uri.starts_with(self->app_prefix_) ||
          (uri.starts_with("blob:") && uri.substr(5).starts_with(self->app_prefix_)) ||
          uri == "about:blank" || uri == "about:srcdoc";
      if (!inside) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Returning FALSE leaves the navigation to WebKit's default handling.
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A frame may show a blob: document of the page's own (a print view); the
      // window itself never becomes one.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      // Only the main frame's main resource is checked, so blob: documents in sub-frames still
      // load.
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          g_str_has_prefix(webkit_uri_request_get_uri(request), "blob:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean GtkHostWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                              gpointer) {
  // Every permission request the page makes is denied.
  webkit_permission_request_deny(request);
  return TRUE;
}

namespace {
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }
}  // namespace

gboolean GtkHostWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                     guint time, gpointer self_ptr) {
  auto* self = static_cast<GtkHostWindow*>(self_ptr);
  // Acts only when the source offers text/uri-list. It remembers the drop point and asks for the
  // data, which arrives in on_drag_data_received.
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) {
      self->dropping_ = true;
      self->drop_x_ = x;
      self->drop_y_ = y;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
      break;
    }
  }
  return FALSE;  // the web view goes on with the drop for the page's own events
}

void GtkHostWindow::on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                          GtkSelectionData* data, guint, guint, gpointer self_ptr) {
  auto* self = static_cast<GtkHostWindow*>(self_ptr);
  // Data is ignored unless a callback is set, this handler requested it, and it is a uri-list. The
  // flag is then cleared, so a further uri-list delivery for the same drop is not dispatched
  // again.
  if (!self->on_drop_ || !data || !self->dropping_ ||
      gtk_selection_data_get_target(data) != uri_list_atom())
    return;
  self->dropping_ = false;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) {
    // Only file: URIs convert to local paths; any other URI is skipped.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  // Widget coordinates are page coordinates at the page's zoom level.
  const double zoom = webkit_web_view_get_zoom_level(self->web_view_);
  // For example, zoom 1.25 and a drop at widget point (250,100) give page point (200,80). A zoom
  // of zero or less is treated as 1.
  const double scale = zoom > 0 ? zoom : 1.0;
  // A drop holding no local files calls nothing.
  if (!paths.empty())
    self->on_drop_(std::move(paths), self->drop_x_ / scale, self->drop_y_ / scale);
}

gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkHostWindow*>(self)->report_geometry();
  return FALSE;
}

gboolean GtkHostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkHostWindow*>(data);
  // Each event carries the full new state, so both flags are recomputed.
  self->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  self->report_geometry();
  return FALSE;
}

void GtkHostWindow::report_geometry() {
  // Reports only while mapped and, on X11, only once placed. The off-screen position therefore
  // never reaches the callback.
  if (on_geometry_ && gtk_widget_get_mapped(window_) && (placed_ || !out_of_sight_))
    on_geometry_(geometry());
}

// GDK's integer scale factor. Every geometry value crossing this class is device pixels, logical ×
// scale.
int GtkHostWindow::scale() const { return gtk_widget_get_scale_factor(window_); }

void GtkHostWindow::show() {
  // Off X11, or once revealed, the window is shown at once.
  if (!out_of_sight_ || revealed_) {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  // The first call on X11 starts both the frame wait and the deadline timer; whichever ends first
  // reveals. frame_wait_ stays set afterwards, so later calls before the reveal start nothing new.
  if (frame_wait_) return;  // already waiting for the frame
  frame_wait_ = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(web_view_, kFrameRoundTrip, -1, nullptr,
                                                 "quillary-frame", nullptr, frame_wait_,
                                                 &GtkHostWindow::on_frame_drawn, this);
  reveal_timer_ = g_timeout_add(
      kRevealDeadlineMs,
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<GtkHostWindow*>(self);
        // Cleared first, so reveal() does not remove the source that is firing now.
        w->reveal_timer_ = 0;
        w->reveal();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkHostWindow::on_frame_drawn(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // The script's value is unused; only whether the call was cancelled matters.
  if (value) g_object_unref(value);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  // Cancelled only when the window is going; any other failure still shows it.
  if (!cancelled) static_cast<GtkHostWindow*>(self)->reveal();
}

void GtkHostWindow::map_out_of_sight() {
  // Override-redirect: no window manager pulls it onto a monitor, lists or focuses it.
  gtk_widget_realize(window_);
  // Realised above so a GdkWindow exists to flag.
  gdk_window_set_override_redirect(gtk_widget_get_window(window_), TRUE);
  // Drops any centring policy, so GTK keeps the window at the off-screen point.
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(window_), kOutOfSight, kOutOfSight);
  gtk_widget_show(window_);
}

// Into the place the geometry store or the centring chose, as a first show would.
void GtkHostWindow::reveal() {
  // Both the frame callback and the deadline timer can get here; only the first call acts.
  if (revealed_) return;
  revealed_ = true;
  if (reveal_timer_) {
    g_source_remove(reveal_timer_);
    reveal_timer_ = 0;
  }
  GtkWindow* window = GTK_WINDOW(window_);
  int x = 0, y = 0;  // a window neither placed nor centred starts at the corner
  if (place_) {
    std::tie(x, y) = *place_;
  } else if (center_) {
    // As GTK centres: on the work area of the monitor under the pointer, kept inside it.
    GdkDisplay* display = gtk_widget_get_display(window_);
    int px = 0, py = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr,
                            &px, &py);
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_point(display, px, py), &area);
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    // For example, a 1920-wide work area at x 0 and a 1000-wide window give min(460, 920) = 460. A
    // 2000-wide window gives min(-40, -80) = -80, raised to 0, so the left edge stays on the area.
    x = std::max(area.x, std::min(area.x + (area.width - w) / 2, area.x + area.width - w));
    y = std::max(area.y, std::min(area.y + (area.height - h) / 2, area.y + area.height - h));
  }
  // Mapped again as an ordinary window, which the window manager then frames, with
  // the states it is to start in.
  gtk_widget_hide(window_);
  // Cleared while hidden, so the next map goes through the window manager as an ordinary window.
  gdk_window_set_override_redirect(gtk_widget_get_window(window_), FALSE);
  // geometry() reports this point until map-event sets placed_, since GTK may still read back the
  // off-screen position.
  revealed_at_ = {x, y};
  gtk_window_move(window, x, y);
  // States that maximize() and set_fullscreen() queued before the reveal.
  if (maximize_on_reveal_) gtk_window_maximize(window);
  if (fullscreen_on_reveal_) gtk_window_fullscreen(window);
  gtk_widget_show(window_);
  gtk_window_present(window);
}

void GtkHostWindow::focus() {
  if (out_of_sight_ && !revealed_) return;  // the reveal focuses it
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkHostWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void GtkHostWindow::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

// While staged off screen, the window is mapped but counts as not visible.
bool GtkHostWindow::is_visible() const {
  return gtk_widget_get_visible(window_) && (revealed_ || !out_of_sight_);
}

// For example, at scale 2 a logical position (100,50) and size 800x600 become (200,100) and
// 1600x1200.
WindowGeometry GtkHostWindow::geometry() const {
  WindowGeometry g;
  int x = 0, y = 0, w = 0, h = 0;
  // Until it is mapped in its place the window may still stand out of sight.
  if (revealed_ && !placed_)
    std::tie(x, y) = revealed_at_;
  else
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  int s = scale();
  g.x = x * s;
  g.y = y * s;
  g.width = static_cast<std::uint32_t>(w * s);
  g.height = static_cast<std::uint32_t>(h * s);
  g.maximized = maximized_;
  g.fullscreen = fullscreen_;
  g.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
  return g;
}

void GtkHostWindow::set_decorated(bool decorated) {
  gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
}

void GtkHostWindow::move_to(std::int32_t x, std::int32_t y) {
  int s = scale();
  // Device pixels divided by scale, truncating: x 301 at scale 2 gives 150. Before the reveal on
  // X11 the point is only kept for reveal(). Otherwise centring is dropped and the move happens
  // now.
  if (out_of_sight_ && !revealed_) {
    place_ = {x / s, y / s};
    return;
  }
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(window_), x / s, y / s);
}

void GtkHostWindow::resize_to(std::uint32_t width, std::uint32_t height) {
  int s = scale();
  // Applied at once even before the reveal, truncating: 1601 at scale 2 gives 800 logical pixels.
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(width) / s, static_cast<int>(height) / s);
}

void GtkHostWindow::maximize() {
  if (out_of_sight_ && !revealed_)
    maximize_on_reveal_ = true;
  else
    gtk_window_maximize(GTK_WINDOW(window_));
}

void GtkHostWindow::set_fullscreen(bool fullscreen) {
  if (out_of_sight_ && !revealed_) {
    // Before the reveal the last request wins, including a later false.
    fullscreen_on_reveal_ = fullscreen;
  } else if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
}

void GtkHostWindow::on_geometry_changed(std::function<void(const WindowGeometry&)> cb) {
  on_geometry_ = std::move(cb);
}

void GtkHostWindow::load(const std::string& url) {
  // Only the first load on X11 maps the window off screen, so the page draws frames that show()
  // can wait on.
  if (out_of_sight_ && !gtk_widget_get_visible(window_)) map_out_of_sight();
  webkit_web_view_load_uri(web_view_, url.c_str());
}

void GtkHostWindow::on_files_dropped(
    std::function<void(std::vector<std::string>, double, double)> cb) {
  on_drop_ = std::move(cb);
}

void GtkHostWindow::emit(std::string_view event, const std::string& payload_json) {
  // Runs in the page with no completion callback, so script errors are not reported here.
  const std::string source = event_script(event, payload_json);
  webkit_web_view_evaluate_javascript(web_view_, source.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

namespace {

// "&File" -> "_File"; "&&" stays a literal ampersand.
std::string mnemonic_label(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "&&" becomes one literal "&". A lone "&" marks the next letter, and a trailing lone "&"
    // still becomes "_".
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (text[i] == '&') {
      out += '_';
    } else if (text[i] == '_') {
      // Literal underscores are doubled, since GTK reads a single one as a mnemonic marker:
      // "Save_As" becomes "Save__As".
      out += "__";
    } else {
      out += text[i];
    }
  }
  return out;
}

// "CmdOrCtrl+Shift+S" -> "<Control><Shift>s".
std::string accelerator_spec(const std::string& accel) {
  std::string out, part;
  std::size_t start = 0;
  while (start <= accel.size()) {
    std::size_t plus = accel.find('+', start);
    part = accel.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    // The segment after the last "+" is the key, lowercased. Earlier segments that match no known
    // modifier are dropped.
    if (plus == std::string::npos) {
      out += ascii_lower(part);
      break;
    }
    if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control")
      out += "<Control>";
    else if (part == "Shift")
      out += "<Shift>";
    else if (part == "Alt")
      out += "<Alt>";
    start = plus + 1;
  }
  return out;
}

}  // namespace

// Each call rebuilds the whole bar: the old one is destroyed and a new one packed above the web
// view. The accel group is created on the first call and kept.
void GtkHostWindow::set_menu(const std::vector<Menu>& menus,
                             std::function<void(const std::string&)> on_item) {
  on_menu_ = std::move(on_item);
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  if (!accel_group_) {
    accel_group_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);
  }
  menu_bar_ = gtk_menu_bar_new();
  for (const auto& menu : menus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(menu.text).c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accel_group_);
    for (const auto& item : menu.items) {
      GtkWidget* widget;
      // An item with no id that is not the quit item becomes a separator.
      if (item.id.empty() && !item.quit) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(item.text).c_str());
        if (item.quit) {
          // The quit item ends the main loop as closing the window does, and never reaches
          // on_menu_.
          g_signal_connect(widget, "activate",
                           G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_main_quit(); }), nullptr);
        } else {
          // The id is stored on the widget and freed with it. One handler reads it back, so it
          // serves every item.
          g_object_set_data_full(G_OBJECT(widget), "quillary-id", g_strdup(item.id.c_str()),
                                 g_free);
          g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                             auto* w = static_cast<GtkHostWindow*>(self);
                             const char* id = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(mi), "quillary-id"));
                             if (w->on_menu_ && id) w->on_menu_(id);
                           }),
                           this);
        }
        guint key = 0;
        GdkModifierType mods{};
        if (!item.accelerator.empty()) {
          gtk_accelerator_parse(accelerator_spec(item.accelerator).c_str(), &key, &mods);
        }
        // An accelerator GTK cannot parse leaves key 0, and the item gets no shortcut.
        if (key != 0) {
          gtk_widget_add_accelerator(widget, "activate", accel_group_, key, mods,
                                     GTK_ACCEL_VISIBLE);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), top);
  }
  // Packed at the start, above the web view, which was packed at the end.
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

}  // namespace quillary::platform
