/*
 * Finds the desktop backend module in the program's module folders, loads it with the dynamic
 * loader and calls its entry point to build the Platform; any failure comes back as text in
 * LoadedPlatform, with `missing` set only when no folder holds the module.
 */
#include "platform/platform_module.h"

#include <dlfcn.h>

#include "core/page_extension.h"

namespace quillary::platform {

LoadedPlatform load_platform(const std::filesystem::path& exe, int& argc, char**& argv) {
  LoadedPlatform out;
  const auto dirs = program_module_dirs(exe);
  const auto dir = find_module_dir(dirs, kPlatformModuleFile);
  if (!dir) {
    out.missing = true;
    out.error = module_places(dirs, kPlatformModuleFile);
    return out;
  }
  // RTLD_NOW resolves every symbol at load time, so a module that cannot be completed fails here
  // instead of at a later call.
  void* module = dlopen((*dir / kPlatformModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry =
      module ? reinterpret_cast<PlatformEntryPoint>(dlsym(module, kPlatformEntryPoint)) : nullptr;
  if (!entry) {
    out.error = std::string("cannot load the desktop module: ") + dlerror();
    return out;
  }
  out.platform.reset(entry(&argc, &argv));
  if (!out.platform) out.error = "cannot open the display";
  return out;
}

}  // namespace quillary::platform
