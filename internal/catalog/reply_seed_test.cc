// SPDX-License-Identifier: Apache-2.0

#include "catalog/reply_seed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace catalog {
namespace {

// The cases the console's reply seeding passes too (tests/js/response.test.mjs).
TEST(SeedResponse, AgreesWithTheConsoleOnTheSharedCases) {
  // The case file is located under the source tree by absolute path, so the test does not depend
  // on the working directory it runs from.
  const char* source_dir = std::getenv("QARV_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr) << "QARV_SOURCE_DIR is set by the test registration";
  std::ifstream in(std::string(source_dir) + "/internal/catalog/testdata/reply_seed_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  base::Result<base::JsonTree> shared = base::ParseJsonTree(text.str());
  ASSERT_TRUE(shared.ok()) << shared.status().message();
  // The clock and reference id are read once and given to every case, so each expected reply was
  // written against the same two values.
  const std::optional<base::Timestamp> now =
      base::Timestamp::ParseRfc3339((*shared)["now"].get<std::string>());
  ASSERT_TRUE(now);
  const std::string reference_id = (*shared)["reference_id"];
  // An empty case list would let the loop below pass without checking anything.
  ASSERT_FALSE((*shared)["cases"].empty());
  for (const base::JsonTree& c : (*shared)["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const base::JsonTree reply = SeedResponse(c["request"], c["example"], *now, reference_id);
    // Both sides are rendered by the same JsonTreeText, so the check is on the rendered text
    // rather than on tree equality.
    EXPECT_EQ(base::JsonTreeText(reply), base::JsonTreeText(c["expected"]));
  }
}

}  // namespace
}  // namespace catalog
