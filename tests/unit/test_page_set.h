// A small page set built in memory through the real packer, for serving tests.
#pragma once

#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/page_set.h"
#include "page_pack.h"

namespace quillary::testing {

struct TestPageSet {
  pack::PackedSet packed;  // owns the bytes `pages` views
  PageSet pages;
  AppConfig config;

  explicit TestPageSet(std::vector<pack::SourceFile> files,
                       std::string_view site_origin = "https://site.test")
      : packed(pack::pack(std::move(files), site_origin, 5)) {
    for (const auto& f : packed.files) pages.add(f.key, f.compressed, f.size);
    pages.script_hashes = packed.script_hashes;
    for (const auto& [page, hashes] : packed.page_script_hashes)
      pages.page_script_hashes[page] = hashes;
    config = generate_context();
    config.pages = &pages;
  }
  TestPageSet(const TestPageSet&) = delete;
  TestPageSet& operator=(const TestPageSet&) = delete;
};

}  // namespace quillary::testing
