// A temporary data directory for the frame store's tests, with helpers to
// write and damage the log the way crashes and old versions leave it.

#ifndef QARV_FRAMES_TEST_STORE_H_
#define QARV_FRAMES_TEST_STORE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "frames/frames.h"
#include "tests/support/temp_dir.h"

namespace frames::testing {

// A log line holding a frame with `id` and the given payload.
inline std::string LogLine(const std::string& id, const std::string& payload = "{}") {
  Frame frame;
  frame.id = id;
  frame.ts = base::Timestamp::FromUnix(1797241562, 0, 0);
  frame.direction = "received";
  frame.peer.address = "127.0.0.1:9000";
  frame.verification = "valid";
  frame.payload = payload;
  return frame.MarshalJson();
}

class StoreTest : public ::testing::Test {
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

  std::unique_ptr<Store> OpenStore(int tail = kDefaultLogTail) {
    base::Result<std::unique_ptr<Store>> store = Store::Open(path_, tail);
    EXPECT_TRUE(store.ok()) << store.status().message();
    return store.ok() ? std::move(*store) : nullptr;
  }

  // Ids of the listed frames, newest first.
  static std::vector<std::string> ListedIds(const Store& store) {
    std::vector<std::string> ids;
    for (const Meta& meta : store.List("", "", 0)) ids.push_back(meta.id);
    return ids;
  }

  testsupport::TempDir temp_{"frames-test"};
  const std::string dir_ = temp_.path();
  std::string path_;
};

}  // namespace frames::testing

#endif  // QARV_FRAMES_TEST_STORE_H_
