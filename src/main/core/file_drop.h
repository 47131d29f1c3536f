// Files dropped on the window from outside: each is the user's own choice.
#pragma once

#include <string>
#include <vector>

namespace quillary {

class AppState;
class CommandHost;

// Permits every dropped regular file for reading (saving to it still needs the save
// dialog) and sends the page "files-dropped" with
// {"files":[OpenedFile…],"x":…,"y":…} (the drop point in page coordinates).
// Folders and files without a record are left out; nothing is sent for none.
void handle_files_dropped(const std::vector<std::string>& paths, double x, double y,
                          AppState& state, CommandHost& host);

}  // namespace quillary
