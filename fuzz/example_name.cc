// SPDX-License-Identifier: Apache-2.0

// Names of files in the example tree, one per input line, each holding an
// example message. Loading never fails but for a variant defined twice at
// one depth, and every example it offers has a schema name and a variant
// that begins with "example".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "embed/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view names(reinterpret_cast<const char*>(data), size);
  // The shipped tree always has the folder, with notes beside the examples.
  std::map<std::string, std::string> inputs{{"input/notes/readme.txt", "not an example"}};
  while (!names.empty()) {
    const size_t end = names.find('\n');
    const std::string_view name = names.substr(0, end);
    // The tree's own rule: no empty, "." or ".." segments, no leading "/".
    if (!name.empty() && name.front() != '/' && name.back() != '/' &&
        name.find("//") == std::string_view::npos) {
      inputs["input/" + std::string(name)] = "{}";
    }
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  static const embed::Tree schemas = embed::Tree::FromMap(
      {{"schema/1.3.0/ping_request.json", R"({"title":"ping"})"}});

  base::Result<catalog::Catalog> catalog =
      catalog::Catalog::Load(schemas, embed::Tree::FromMap(inputs));
  if (!catalog.ok()) {
    if (catalog.status().message().find("already defined") == std::string::npos) std::abort();
    return 0;
  }
  for (const auto& [schema, variants] : catalog->Examples()) {
    if (schema.empty()) std::abort();
    for (const auto& [variant, bytes] : variants) {
      if (variant.rfind("example", 0) != 0 || bytes != "{}") std::abort();
    }
  }
  return 0;
}
