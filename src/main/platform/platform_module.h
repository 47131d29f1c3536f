// The desktop backend as a module of its own, loaded by the program once it knows it
// is the running instance: a second launch then never loads the toolkit and web
// engine libraries, which take longer to load than everything it does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace quillary::platform {

inline constexpr const char* kPlatformModuleFile = "libquillary-gtk.so";

// The module's entry point: make_platform, by a name the loader can look up.
inline constexpr const char* kPlatformEntryPoint = "quillary_make_platform";
using PlatformEntryPoint = Platform* (*)(int* argc, char*** argv);

struct LoadedPlatform {
  std::unique_ptr<Platform> platform;  // null on a failure
  std::string error;                   // the failure's text
  bool missing = false;                // no module in any of the folders: not installed whole
};

// The backend from the module in the program's module folders. The module stays
// loaded for the life of the process.
LoadedPlatform load_platform(const std::filesystem::path& exe, int& argc, char**& argv);

}  // namespace quillary::platform
