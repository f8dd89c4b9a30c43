// SPDX-License-Identifier: Apache-2.0

// For the frame store's tests: a temporary data directory, with helpers to
// write and damage the log the way crashes and old versions leave it.

#ifndef QARV_TESTS_SUPPORT_FRAME_STORE_FIXTURE_H_
#define QARV_TESTS_SUPPORT_FRAME_STORE_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "frames/frames.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// A log line holding a frame with `id` and the given payload.
inline std::string LogLine(const std::string& id, const std::string& payload = "{}") {
  frames::Frame frame;
  frame.id = id;
  frame.ts = base::Timestamp::FromUnix(1797241562, 0, 0);
  frame.direction = "received";
  frame.peer.address = "127.0.0.1:9000";
  frame.verification = "valid";
  frame.payload = payload;
  return frame.MarshalJson();
}

class FrameStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { path_ = base::JoinPath(dir_, "qarv-frames.jsonl"); }

  void WriteLog(const std::string& content) {
    ASSERT_TRUE(base::WriteFile(path_, content, 0644).ok());
  }

  std::string ReadLog() {
    base::Result<std::string> content = base::ReadFile(path_);
    EXPECT_TRUE(content.ok()) << content.status().message();
    return content.ok() ? *content : "";
  }

  std::unique_ptr<frames::Store> OpenStore(int tail = frames::kDefaultLogTail) {
    base::Result<std::unique_ptr<frames::Store>> store = frames::Store::Open(path_, tail);
    EXPECT_TRUE(store.ok()) << store.status().message();
    return store.ok() ? std::move(*store) : nullptr;
  }

  // Ids of the listed frames, newest first.
  static std::vector<std::string> ListedIds(const frames::Store& store) {
    std::vector<std::string> ids;
    for (const frames::Meta& meta : store.List("", "", 0)) ids.push_back(meta.id);
    return ids;
  }

  TempDir temp_{"frames-test"};
  const std::string dir_ = temp_.path();
  std::string path_;
};

}  // namespace testsupport

#endif  // QARV_TESTS_SUPPORT_FRAME_STORE_FIXTURE_H_
