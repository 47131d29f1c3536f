// The benchmark's peer: the least a WebKitGTK 4.1 program does to show a page. A
// 1280 by 800 window with one web view, default settings, shown when the page's
// load finishes. The page is a heading and eighteen cards, as the home grid is.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string page() {
  std::string html =
      "<!doctype html><html><head><meta charset='utf-8'><style>"
      "body{font:15px system-ui,sans-serif;background:#f6f7fb;margin:0;padding:40px}"
      "h1{text-align:center;font-size:40px;color:#4f46e5}"
      ".grid{display:grid;grid-template-columns:repeat(4,1fr);gap:16px;max-width:980px;margin:auto}"
      ".card{background:#fff;border:1px solid #e5e7eb;border-radius:12px;padding:18px}"
      "</style></head><body><h1>Minimal</h1><div class='grid'>";
  for (int i = 1; i <= 18; ++i)
    html +=
        "<div class='card'><b>Tool " + std::to_string(i) + "</b><p>One line about it.</p></div>";
  return html + "</div></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "minimal-window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer w) {
                     if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(w));
                   }),
                   window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page().c_str(), nullptr);
  gtk_main();
  return 0;
}
