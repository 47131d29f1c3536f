/*
 * Every permission request from the view is denied; returning TRUE marks it handled, so WebKit's
 * default handling never runs.
 */
#include "platform/gtk/permission_policy.h"

namespace quillary::gtk {

void deny_permission_requests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
}

}  // namespace quillary::gtk
