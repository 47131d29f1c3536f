// Files dropped on the web view from other programs. The page's own drop events
// carry no files on this web view, so the host takes the drop natively; the page
// keeps its drag events for hover feedback.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace quillary::gtk {

// `on_drop` gets the dropped local paths and the drop point in page coordinates.
using DropHandler =
    std::function<void(const std::vector<std::filesystem::path>& paths, double x, double y)>;
void watch_file_drops(WebKitWebView* view, DropHandler on_drop);

}  // namespace quillary::gtk
