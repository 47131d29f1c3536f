// The window and its web view on GTK 3 + WebKitGTK 4.1.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace quillary::platform {

class GtkHostWindow final : public Window {
 public:
  GtkHostWindow(WebKitWebContext* context, const WindowConfig& config,
                const std::string& app_origin, const WindowIconPixels& icon);
  ~GtkHostWindow() override;

  void show() override;
  void focus() override;
  void unminimize() override;
  void set_title(const std::string& title) override;
  bool is_visible() const override;

  WindowGeometry geometry() const override;
  void set_decorated(bool decorated) override;
  void move_to(std::int32_t x, std::int32_t y) override;
  void resize_to(std::uint32_t width, std::uint32_t height) override;
  void maximize() override;
  void set_fullscreen(bool fullscreen) override;
  void on_geometry_changed(std::function<void(const WindowGeometry&)> cb) override;

  void load(const std::string& url) override;
  void on_files_dropped(std::function<void(std::vector<std::string>, double, double)> cb) override;
  void emit(std::string_view event, const std::string& payload_json) override;

  WebKitWebView* web_view() const { return web_view_; }
  void set_menu(const std::vector<Menu>& menus,
                std::function<void(const std::string& id)> on_item) override;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                               gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*,
                                    guint, guint, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_frame_drawn(GObject*, GAsyncResult*, gpointer self);
  void report_geometry();
  int scale() const;
  void map_out_of_sight();
  void reveal();

  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  std::string app_prefix_;  // "app://localhost/"
  bool maximized_ = false;
  bool fullscreen_ = false;
  // On X11 the web view paints only while its window is mapped, so the window loads
  // mapped outside every monitor and moves into place once the page has drawn a
  // frame. Until then the place, maximized and fullscreen states asked for wait here.
  bool out_of_sight_ = false;
  bool revealed_ = false;
  bool placed_ = false;  // mapped in sight: its geometry is reported from then on
  std::optional<std::pair<int, int>> place_;  // logical pixels; centred when empty
  std::pair<int, int> revealed_at_{0, 0};     // where the reveal put it, logical pixels
  bool center_ = false;
  bool maximize_on_reveal_ = false;
  bool fullscreen_on_reveal_ = false;
  GCancellable* frame_wait_ = nullptr;
  guint reveal_timer_ = 0;
  std::function<void(const WindowGeometry&)> on_geometry_;
  std::function<void(std::vector<std::string>, double, double)> on_drop_;
  // Set between a drop and the arrival of its data: the web view also asks for
  // the data while the pointer only moves over it.
  bool dropping_ = false;
  int drop_x_ = 0;
  int drop_y_ = 0;
  std::function<void(const std::string&)> on_menu_;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
};

}  // namespace quillary::platform
