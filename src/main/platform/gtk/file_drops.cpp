/*
 * Watches a WebKit view for files dropped from outside and reports their local paths, with the
 * drop point scaled by the view's zoom. A drop that offers text/uri-list marks the watch as
 * dropping and asks for the data. The next drag-data-received with that target turns the URIs into
 * filenames and calls the handler. Each view gets one heap-allocated DropWatch, which the destroy
 * notify of the second connection frees.
 */
#include "platform/gtk/file_drops.h"

namespace quillary::gtk {

namespace {

// dropping is set only between a drop and the arrival of its data; x and y hold the drop point
// until then.
struct DropWatch {
  DropHandler on_drop;
  bool dropping = false;
  int x = 0;
  int y = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  if (offers_uri_list(context)) {
    watch->dropping = true;
    watch->x = x;
    watch->y = y;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }
  return FALSE;  // the web view still handles the drop for the page's own events
}

void on_data_received(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* selection,
                      guint, guint, gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  // The web view also asks for the data while the pointer moves; only the drop counts.
  if (!watch->dropping || gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  // The flag is cleared first, so later data requests made during pointer motion are not taken as
  // drops, even when this drop yields no paths.
  watch->dropping = false;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  std::vector<std::filesystem::path> paths;
  for (gchar** u = uris; *u; ++u) {
    // Non-file URIs, such as web addresses, have no filename and are skipped; when none remain,
    // the handler is not called.
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(widget));
  // Widget pixels are divided by the zoom to give page coordinates: at zoom 1.5 a drop at (300,
  // 150) is reported as (200, 100). A non-positive zoom counts as 1.
  const double scale = zoom > 0 ? zoom : 1.0;
  watch->on_drop(paths, watch->x / scale, watch->y / scale);
}

}  // namespace

void watch_file_drops(WebKitWebView* view, DropHandler on_drop) {
  // Both connections share this pointer, and only the drag-data-received one frees it, when that
  // handler is disconnected or the view is finalized.
  auto* watch = new DropWatch{std::move(on_drop)};
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), watch);
  g_signal_connect_data(view, "drag-data-received", G_CALLBACK(on_data_received), watch,
                        [](gpointer p, GClosure*) { delete static_cast<DropWatch*>(p); },
                        GConnectFlags(0));
}

}  // namespace quillary::gtk
