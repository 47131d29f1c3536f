// Serves every file of the embedded page set once, as the window would request
// it, and prints how long that takes (median of several rounds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/asset_server.h"
#include "core/page_set.h"

int main(int argc, char** argv) {
  // Seven rounds by default. A zero, negative or non-numeric argument gives one round.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto config = quillary::generate_context();
  using clock = std::chrono::steady_clock;

  std::vector<double> totals;
  std::string slowest_key;
  double slowest_ms = 0;
  std::size_t bytes = 0, compressed = 0, files = 0;
  for (int r = 0; r < rounds; ++r) {
    double total = 0;
    // Reset every round, so the printed counts come from the last round.
    bytes = compressed = files = 0;
    for (const auto& [key, asset] : config.pages->assets()) {
      auto t0 = clock::now();
      auto res = quillary::serve_asset(config, config.app_origin + key, config.app_origin,
                                       config.app_origin);
      double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
      // A body shorter than the stored size counts as a failure; a longer one is accepted.
      if (res.status != 200 || res.body.size() < asset.size) {
        std::fprintf(stderr, "%s: status %d, %zu bytes\n", key.c_str(), res.status,
                     res.body.size());
        return 1;
      }
      total += ms;
      bytes += res.body.size();
      compressed += asset.compressed.size();
      ++files;
      // The slowest file is taken from the last round only.
      if (r == rounds - 1 && ms > slowest_ms) slowest_ms = ms, slowest_key = key;
    }
    totals.push_back(total);
  }
  std::sort(totals.begin(), totals.end());
  std::printf("page set: %zu files, %zu bytes (%zu compressed)\n", files, bytes, compressed);
  // The median is totals[size / 2]; with 7 rounds that is index 3, the fourth fastest.
  std::printf("serve every file once: median %.1f ms, best %.1f ms over %d rounds\n",
              totals[totals.size() / 2], totals.front(), rounds);
  std::printf("slowest file: %s %.1f ms\n", slowest_key.c_str(), slowest_ms);
  return 0;
}
