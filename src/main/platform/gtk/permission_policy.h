// The page asks for nothing beyond what it is given: camera, microphone,
// location, web notifications, clipboard reads and the like are all refused.
#pragma once

#include <webkit2/webkit2.h>

namespace quillary::gtk {

void deny_permission_requests(WebKitWebView* view);

}  // namespace quillary::gtk
