// SPDX-License-Identifier: Apache-2.0

#include "frames/frame_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "frames/frames.h"
#include "json/json.h"
#include "tests/support/frame_store_fixture.h"
#include "tests/support/ping_message.h"

namespace frames {
namespace {

using testsupport::LogLine;

using FrameLogTest = testsupport::FrameStoreFixture;

std::string idOf(int i) { return "f-" + std::to_string(i); }

// Lines f-0 up to f-(count-1), each ended by a line feed, oldest first.
std::string logOf(int count) {
  std::string content;
  for (int i = 0; i < count; ++i) content += LogLine(idOf(i)) + "\n";
  return content;
}

TEST_F(FrameLogTest, MissingLogGivesAnEmptyStoreAndIsCreated) {
  // The umask is fixed at 022 so that the mode check below tests what the store creates, not the
  // test runner's own umask. It is restored right after opening.
  const mode_t old_mask = ::umask(022);
  auto store = OpenStore();
  ::umask(old_mask);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Len(), 0u);
  EXPECT_TRUE(store->Warnings().empty());
  EXPECT_EQ(store->LogPath(), path_);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FrameLogTest, ReplaysTheLastTailLinesNewestFirst) {
  // With 600 lines and a tail of 500, the store holds f-100 to f-599, and f-99 falls just outside.
  WriteLog(logOf(600));
  auto store = OpenStore(500);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Len(), 500u);
  EXPECT_TRUE(store->Warnings().empty());
  const std::vector<std::string> ids = ListedIds(*store);
  EXPECT_EQ(ids.front(), "f-599");
  EXPECT_EQ(ids.back(), "f-100");
  EXPECT_FALSE(store->Get("f-99").has_value());
  EXPECT_TRUE(store->Get("f-100").has_value());
}

TEST_F(FrameLogTest, TailBelowOneMeansFiveHundred) {
  WriteLog(logOf(600));
  // Each of these tails still replays exactly 500 of the 600 lines.
  for (int tail : {0, -1, -500}) {
    SCOPED_TRACE(tail);
    auto store = OpenStore(tail);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Len(), 500u);
  }
}

TEST_F(FrameLogTest, BlankLinesDoNotCountTowardsTheTail) {
  // This mixes empty lines, lines of spaces and tabs, CR LF endings and indentation. A tail of 3
  // must reach f-1, so none of the blank lines used up the tail or was counted unreadable.
  WriteLog(LogLine("f-0") + "\n" + LogLine("f-1") + "\n\n   \n\t\r\n" + LogLine("f-2") +
           "\r\n\n  " + LogLine("f-3") + "  \n\n\n");
  auto store = OpenStore(3);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ListedIds(*store), (std::vector<std::string>{"f-3", "f-2", "f-1"}));
  EXPECT_TRUE(store->Warnings().empty());
}

TEST_F(FrameLogTest, UnreadableLinesAreCountedAndSkipped) {
  // Three lines fail in three ways: not JSON, no id, and an id of the wrong JSON type. The warning
  // counts all three.
  WriteLog(LogLine("f-0") + "\nnot json at all\n" + LogLine("f-1") + "\n" +
           R"({"payload":null,"direction":"received"})" + "\n" + R"({"id":7})" + "\n" +
           LogLine("f-2") + "\n");
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ListedIds(*store), (std::vector<std::string>{"f-2", "f-1", "f-0"}));
  EXPECT_EQ(store->Warnings(),
            std::vector<std::string>{"3 unreadable line(s) in " + path_ + " were skipped"});
}

TEST_F(FrameLogTest, DamageOutsideTheTailIsNotReported) {
  // The damaged first line lies before the three-line window and is never read, so nothing is
  // reported.
  WriteLog("not json\n" + logOf(3));
  auto store = OpenStore(3);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Len(), 3u);
  EXPECT_TRUE(store->Warnings().empty());
}

// A crash during an append leaves the last line without its line feed. The
// next frame must not be glued onto it, or both would be lost to every
// later replay.
TEST_F(FrameLogTest, TornLastLineStaysOneUnreadableLine) {
  // Forty bytes of a frame with no line feed after them, as a crash would leave.
  const std::string torn = LogLine("f-torn").substr(0, 40);
  WriteLog(LogLine("f-0") + "\n" + LogLine("f-1") + "\n" + torn);
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Len(), 2u);
    EXPECT_EQ(store->Warnings(),
              std::vector<std::string>{"1 unreadable line(s) in " + path_ + " were skipped"});
    Frame frame;
    frame.id = "f-after";
    EXPECT_TRUE(store->Add(frame).status.ok());
    EXPECT_TRUE(store->Add(Frame{}).status.ok());
  }
  // The torn text is followed by a line feed and then a fresh object. The writer ended it before
  // appending.
  EXPECT_NE(ReadLog().find(torn + "\n{"), std::string::npos);
  auto reopened = OpenStore();
  ASSERT_NE(reopened, nullptr);
  // The two old frames and the two new ones all replay, and the torn text is still one unreadable
  // line.
  EXPECT_EQ(reopened->Len(), 4u);
  EXPECT_TRUE(reopened->Get("f-after").has_value());
  EXPECT_EQ(reopened->Warnings().size(), 1u);
}

TEST_F(FrameLogTest, AppendingToAnIntactLogAddsNoBlankLine) {
  WriteLog(LogLine("f-0") + "\n");
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    store->Add(Frame{});
  }
  const std::string content = ReadLog();
  // The log already ended with a line feed, so no leading break was written before the new line.
  EXPECT_EQ(content.find("\n\n"), std::string::npos);
  EXPECT_EQ(content.back(), '\n');
}

// A line longer than the node writes (something else wrote it) must not hide
// the frames written after it.
TEST_F(FrameLogTest, OversizedLineIsSkippedAndReplayGoesOn) {
  // The payload alone is kMaxLineBytes long, so with the other members the line is over the limit.
  const std::string huge = LogLine("f-huge", std::string(kMaxLineBytes, 'x'));
  ASSERT_GT(huge.size(), kMaxLineBytes);
  WriteLog(LogLine("f-0") + "\n" + huge + "\n" + LogLine("f-1") + "\n");
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ListedIds(*store), (std::vector<std::string>{"f-1", "f-0"}));
  EXPECT_EQ(store->Warnings(),
            std::vector<std::string>{"1 unreadable line(s) in " + path_ + " were skipped"});
}

TEST_F(FrameLogTest, LineOfExactlyTheLimitIsRead) {
  std::string line = LogLine("f-big", "x");
  const std::string marker = R"("payload_raw":"x")";
  const size_t at = line.find(marker);
  ASSERT_NE(at, std::string::npos);
  // The x's go in just before the closing quote of the "payload_raw" value. Their count brings the
  // line to exactly kMaxLineBytes.
  line.insert(at + marker.size() - 1, std::string(kMaxLineBytes - line.size(), 'x'));
  ASSERT_EQ(line.size(), kMaxLineBytes);
  // The last line has no line feed and must still be read.
  WriteLog(line + "\n" + LogLine("f-1"));
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ListedIds(*store), (std::vector<std::string>{"f-1", "f-big"}));
  EXPECT_TRUE(store->Warnings().empty());
}

TEST_F(FrameLogTest, ReplayRestoresFramesAsTheyWereAdded) {
  const testsupport::PingHead request;
  std::string request_id, response_id;
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    Frame in;
    in.direction = "received";
    in.unread = true;
    in.verification = "no-key";
    in.payload = testsupport::PingMessage(request);
    request_id = store->Add(in).frame.id;
    Frame out;
    out.direction = "sent";
    out.verification = "self";
    out.payload = testsupport::PingMessage(request.Response("1"), {request});
    response_id = store->Add(out).frame.id;
    // Changes after adding live in memory only.
    EXPECT_TRUE(store->SetVerification(request_id, "valid"));
    EXPECT_TRUE(store->Close().ok());
  }
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ListedIds(*store), (std::vector<std::string>{response_id, request_id}));
  // Replay restores no frame as unread, even one added as unread.
  EXPECT_EQ(store->UnreadCount(), 0);
  const std::optional<Frame> request_frame = store->Get(request_id);
  ASSERT_TRUE(request_frame.has_value());
  EXPECT_FALSE(request_frame->unread);
  EXPECT_EQ(request_frame->verification, "no-key");
  // The request and response links come back after replay, as does the record type read from the
  // payload.
  EXPECT_EQ(request_frame->answered_by, response_id);
  EXPECT_EQ(store->Get(response_id)->in_reply_to, request_id);
  EXPECT_EQ(request_frame->record_type, "ping");
}

TEST_F(FrameLogTest, LogThatCannotBeReadFailsOpen) {
  // Opening a directory for reading succeeds, but reading it fails. That shows up as the "read"
  // error below.
  ASSERT_TRUE(base::MakeDirs(path_, 0755).ok());  // a directory where the log should be
  base::Result<std::unique_ptr<Store>> store = Store::Open(path_, 0);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.status().message().rfind("frames: read " + path_ + ": ", 0), 0u)
      << store.status().message();
}

TEST_F(FrameLogTest, LogThatCannotBeOpenedForAppendingFailsOpen) {
  // The parent directory does not exist. The reader treats a missing log as empty, so the open for
  // appending is what fails.
  const std::string path = base::JoinPath(dir_, "missing/qarv-frames.jsonl");
  base::Result<std::unique_ptr<Store>> store = Store::Open(path, 0);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.status().message(),
            "frames: open " + path + ": open " + path + ": No such file or directory");
}

// A frame that is not in the log would be gone after a restart: it is not
// shown, announced or answered for either.
TEST_F(FrameLogTest, FrameThatCannotBeLoggedIsNeitherStoredNorAnnounced) {
  // Every write to /dev/full fails with "No space left on device", so each Add fails to log.
  base::Result<std::unique_ptr<Store>> opened = Store::Open("/dev/full", 0);
  if (!opened.ok()) GTEST_SKIP() << "no /dev/full: " << opened.status().message();
  Store& store = **opened;
  Subscription subscription = store.Subscribe();
  const testsupport::PingHead request;
  Frame frame;
  frame.direction = "received";
  frame.unread = true;
  frame.payload = testsupport::PingMessage(request);
  const Store::Added added = store.Add(frame);
  EXPECT_EQ(added.status.message(),
            "frames: append to /dev/full: write /dev/full: No space left on device");
  EXPECT_EQ(added.frame.record_type, "ping");
  EXPECT_EQ(store.Len(), 0u);
  EXPECT_EQ(store.UnreadCount(), 0);
  EXPECT_TRUE(store.Peers("").empty());
  EXPECT_FALSE(store.Get(added.frame.id).has_value());
  EXPECT_FALSE(subscription.events->Next(std::chrono::milliseconds(0)).has_value());
  // Nor does a response find it as the request it answers.
  Frame response;
  response.direction = "sent";
  response.payload = testsupport::PingMessage(request.Response("1"), {request});
  EXPECT_EQ(store.Add(response).frame.in_reply_to, "");
}

TEST_F(FrameLogTest, LineLongerThanTheLogHoldsIsRefused) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  Frame frame;
  // The token alone is kMaxLineBytes long, so the whole line exceeds the limit and nothing reaches
  // the file.
  frame.jwt = std::string(kMaxLineBytes, 'a');
  const Store::Added added = store->Add(frame);
  const std::string& error = added.status.message();
  EXPECT_EQ(error.rfind("frames: append to " + path_ + ": a line of ", 0), 0u) << error;
  // 33554432 is kMaxLineBytes, 32 << 20.
  EXPECT_NE(error.find(" bytes is longer than the log holds (33554432)"), std::string::npos)
      << error;
  EXPECT_EQ(store->Len(), 0u);
  EXPECT_EQ(ReadLog(), "");
}

// The longest lines the node writes are a 1 MiB body of characters that are
// escaped six-fold, kept as token, payload and record type at once. They
// must read back at the next start.
TEST_F(FrameLogTest, LongestFramesTheNodeWritesReadBack) {
  const size_t body = size_t{1} << 20;
  // Each '<' is escaped to six bytes. Held as token, payload and record type, this makes the line
  // over 18 MiB.
  const std::string type = std::string(body - 60, '<');
  const std::string message = R"({"head":{"record_type":")" + type + R"("},"a":"&&"})";
  Frame rejected;  // a body that is no token: token and payload at once
  rejected.direction = "received";
  rejected.jwt = message;
  rejected.payload = message;
  // 60 KiB of control characters adds the peer's share of escaped bytes.
  rejected.peer.node_id = std::string(60 << 10, '\x01');
  rejected.trans = Transport{400, "jws: malformed compact token"};
  std::string id;
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    const Store::Added added = store->Add(rejected);
    ASSERT_TRUE(added.status.ok()) << added.status.message();
    id = added.frame.id;
  }
  ASSERT_GT(ReadLog().size(), size_t{18} << 20);
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->Warnings().empty()) << store->Warnings()[0];
  const std::optional<Frame> frame = store->Get(id);
  ASSERT_TRUE(frame.has_value());
  // Compared without printing: a failure would print 6 MiB.
  EXPECT_TRUE(frame->payload == json::Compact(message));
  EXPECT_TRUE(frame->record_type == type);
}

TEST_F(FrameLogTest, FramesAddedAfterCloseStayInMemoryOnly) {
  auto store = OpenStore();
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Close().ok());
  // A second Close does nothing and still reports success.
  EXPECT_TRUE(store->Close().ok());
  EXPECT_TRUE(store->Add(Frame{}).status.ok());
  EXPECT_EQ(store->Len(), 1u);
  // The Add succeeded in memory, but Append after Close wrote nothing.
  EXPECT_EQ(ReadLog(), "");
}

TEST_F(FrameLogTest, EveryAddIsOneLineThatReadsBack) {
  {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    Frame frame;
    // Pretty JSON is compacted into one line.
    frame.payload = "{\n  \"pretty\": true\n}";
    store->Add(frame);
    // Text that is not JSON keeps its line feed escaped inside "payload_raw", so it is still one
    // line.
    frame.payload = "not a token\nwith a line feed";
    store->Add(frame);
  }
  const std::string content = ReadLog();
  size_t lines = 0;
  for (char c : content) lines += c == '\n';
  EXPECT_EQ(lines, 2u);
  base::Result<std::unique_ptr<LogTailReader>> reader = LogTailReader::Open(path_, 10);
  ASSERT_TRUE(reader.ok());
  std::optional<Frame> first = (*reader)->Next();
  std::optional<Frame> second = (*reader)->Next();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE((*reader)->Next().has_value());
  EXPECT_EQ(first->payload, R"({"pretty":true})");
  EXPECT_EQ(second->payload, "not a token\nwith a line feed");
}

// The reader and the writer say where each line begins, so that a frame
// can be read back alone from its line: among blank lines, indented lines
// and after a torn last line that the writer first ends.
TEST_F(FrameLogTest, EachLineIsReadBackAloneWhereItBegins) {
  // The log has a blank line, an indented line and a torn last line, which is not a frame.
  WriteLog(LogLine("f-1") + "\n\n   " + LogLine("f-2") + "\n" + LogLine("f-3") + "\n{\"id\":\"torn");
  base::Result<std::unique_ptr<LogTailReader>> reader = LogTailReader::Open(path_, 10);
  ASSERT_TRUE(reader.ok());
  std::vector<std::string> read_back;
  while (std::optional<Frame> frame = (*reader)->Next()) {
    // Each offset the reader gives must read back the very frame it returned.
    base::Result<Frame> alone = ReadFrameAt(path_, (*reader)->offset());
    ASSERT_TRUE(alone.ok()) << alone.status().message();
    EXPECT_EQ(*alone, *frame);
    read_back.push_back(alone->id);
  }
  EXPECT_EQ(read_back, (std::vector<std::string>{"f-1", "f-2", "f-3"}));

  // The log ends mid-line, so the writer ends the torn line before the first frame.
  base::Result<std::unique_ptr<LogWriter>> writer = LogWriter::Open(path_, /*start_on_fresh_line=*/true);
  ASSERT_TRUE(writer.ok());
  for (const char* id : {"f-4", "f-5"}) {
    base::Result<off_t> offset = (*writer)->Append(LogLine(id));
    ASSERT_TRUE(offset.ok());
    // The offset Append returns is where the new line begins, not where the leading line feed was
    // written.
    base::Result<Frame> alone = ReadFrameAt(path_, *offset);
    ASSERT_TRUE(alone.ok()) << alone.status().message();
    EXPECT_EQ(alone->id, id);
  }
  ASSERT_TRUE((*writer)->Close().ok());
  base::Result<off_t> closed = (*writer)->Append(LogLine("f-6"));
  ASSERT_TRUE(closed.ok());
  // After Close, Append reports -1 instead of an error.
  EXPECT_EQ(*closed, -1);

  const off_t size = static_cast<off_t>(ReadLog().size());
  // Offset 1 lands mid-line, the size lands on an empty line at the end, and the last offset lies
  // past the end. Each of them fails.
  for (const off_t nowhere : {off_t{1}, size, size + 100}) {
    SCOPED_TRACE(nowhere);
    EXPECT_FALSE(ReadFrameAt(path_, nowhere).ok());
  }
  // Unlike LogTailReader::Open, reading one frame back from a missing file fails.
  EXPECT_FALSE(ReadFrameAt(path_ + ".missing", 0).ok());
}

}  // namespace
}  // namespace frames
