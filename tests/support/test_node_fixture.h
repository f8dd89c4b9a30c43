// SPDX-License-Identifier: Apache-2.0

// A GoogleTest fixture holding a fresh TestNode, for the API tests that
// each start from an empty node.

#ifndef QARV_TESTS_SUPPORT_TEST_NODE_FIXTURE_H_
#define QARV_TESTS_SUPPORT_TEST_NODE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "tests/support/test_node.h"

namespace testsupport {

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::unique_ptr<TestNode>> made = TestNode::Make();
    ASSERT_TRUE(made.ok()) << made.status().message();
    node_ = std::move(*made);
  }

  std::unique_ptr<TestNode> node_;
};

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_TEST_NODE_FIXTURE_H_
