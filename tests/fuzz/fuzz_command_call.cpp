// A page request as the command channel meets it: who may call, the call it makes,
// its body, and the dispatch with its argument checks. Nothing is permitted, so no
// command may touch a file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "../unit/fake_command_host.h"
#include "core/app_config.h"
#include "core/app_state.h"
#include "core/host_channel.h"
#include "core/host_commands.h"

using namespace quillary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AppConfig config = [] {
    AppConfig c;
    c.site_origin = "https://quillary.korvane.com";
    c.host_commands = host_command_names();
    return c;
  }();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Fields split at newlines: the path, then header lines ("name: value"), an empty
  // line, and the body.
  auto line = [&] {
    const std::size_t end = in.find('\n');
    std::string_view out = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view{} : in.substr(end + 1);
    return out;
  };
  ChannelRequest request{true, "POST", std::string(line()), {}};
  request.headers.emplace_back("Origin", "app://localhost");
  for (std::string_view h = line(); !h.empty(); h = line()) {
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(h.substr(0, colon)), std::string(h.substr(colon + 1)));
  }
  if (refuse_caller(request, "app://localhost")) return 0;
  CommandCall call = command_call_for(std::move(request));
  CallBodyWriter writer(call);
  while (!in.empty()) {
    const auto room = writer.room(7);
    if (room.empty()) break;
    const std::size_t n = std::min(room.size(), in.size());
    std::copy_n(in.data(), n, room.data());
    writer.wrote(n);
    in.remove_prefix(n);
  }
  writer.wrote(0);
  AppState state(std::nullopt);
  testing::FakeCommandHost host;
  (void)channel_response(invoke_handler(call, state, host, config), "app://localhost");
  if (state.allowed_count() != 0) __builtin_trap();
  return 0;
}
