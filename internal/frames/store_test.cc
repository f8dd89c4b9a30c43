// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "frames/frames.h"
#include "tests/support/frame_store_fixture.h"
#include "tests/support/ping_message.h"

namespace frames {
namespace {

using testsupport::LogLine;

using testsupport::PingHead;
using testsupport::PingMessage;

// Fixture that gives each test a store opened through FrameStoreFixture::OpenStore. Tests that
// need a prepared log first reset store_ so the store is closed, write the log with WriteLog or
// logLine, and then open it again. The helpers below add frames and read them back with default
// arguments chosen so that each test sets only the fields it checks.
class FrameStoreTest : public testsupport::FrameStoreFixture {
 protected:
  void SetUp() override {
    FrameStoreFixture::SetUp();
    store_ = OpenStore();
    // A fatal failure inside SetUp makes gtest skip the test body, so no test runs against a null
    // store_.
    ASSERT_NE(store_, nullptr);
  }

  // Adds a frame with only direction, payload, in_reply_to, peer address and unread set;
  // everything else stays empty for Add to fill in. A failed status is recorded as a non-fatal
  // failure, and the id Add returned is passed back anyway.
  std::string add(std::string_view direction, const std::string& payload,
                  const std::string& in_reply_to = "", const std::string& address = "10.0.0.1:8443",
                  bool unread = false) {
    Frame frame;
    frame.direction = std::string(direction);
    frame.payload = payload;
    frame.in_reply_to = in_reply_to;
    frame.peer.address = address;
    frame.unread = unread;
    // The frame is moved into Add, and the test reads the id back from the returned Added rather
    // than from its own copy.
    const Store::Added added = store_->Add(std::move(frame));
    EXPECT_TRUE(added.status.ok()) << added.status.message();
    return added.frame.id;
  }

  // When the id is not found, the failure names the id and a default Frame is returned, so later
  // field comparisons fail against empty values instead of crashing.
  Frame get(const std::string& id) {
    std::optional<Frame> frame = store_->Get(id);
    EXPECT_TRUE(frame.has_value()) << id;
    return frame.value_or(Frame{});
  }

  // A log line of a frame with the links it was written with.
  static std::string logLine(const std::string& id, std::string_view direction,
                             const std::string& payload, const std::string& in_reply_to = "",
                             const std::string& answered_by = "") {
    Frame frame;
    frame.id = id;
    frame.direction = std::string(direction);
    frame.payload = payload;
    // record_direction is stored on the line, so a replayed frame carries the same derived value a
    // live Add would have produced.
    frame.record_direction = Describe(payload).record_direction;  // as Add wrote it
    frame.in_reply_to = in_reply_to;
    frame.answered_by = answered_by;
    // Each line ends in a newline, so concatenated logLine results form a log with one frame per
    // line.
    return frame.MarshalJson() + "\n";
  }

  // Every event waiting in `subscription`'s queue.
  static std::vector<Event> drain(const Subscription& subscription) {
    std::vector<Event> events;
    while (std::optional<Event> event = subscription.events->Next(std::chrono::milliseconds(0))) {
      events.push_back(std::move(*event));
    }
    return events;
  }

  // Owned by the fixture and reset by tests that must close the store before rewriting or
  // rereading its log.
  std::unique_ptr<Store> store_;
};

// Id layout as the regexes check it: "f-", the UTC time as YYYYMMDDTHHMMSS, a per-run count, and
// four lowercase hex digits.
TEST_F(FrameStoreTest, IdsCountFromOneWithUtcTimeAndRandomSuffix) {
  // The log's own ids play no part in the count.
  store_.reset();
  // The prepared log already holds a frame whose id carries count 007, yet the first new id still
  // gets 001.
  WriteLog(LogLine("f-20261214T094602-007-aaaa") + "\n");
  store_ = OpenStore();
  Frame frame;
  // The offset is 5*3600+1800 = 19800 s. Subtracting 5:30 from the local 15:16:02 gives the
  // 09:46:02 UTC that appears in the id.
  frame.ts = base::Timestamp::FromUnix(1797241562, 0, 5 * 3600 + 1800);  // 15:16:02+05:30
  const std::string first = store_->Add(frame).frame.id;
  EXPECT_TRUE(std::regex_match(first, std::regex("f-20261214T094602-001-[0-9a-f]{4}"))) << first;
  // Frame{} has a zero timestamp, so Add supplies the time itself; only the shape of that part is
  // checked.
  const std::string second = store_->Add(Frame{}).frame.id;
  EXPECT_TRUE(std::regex_match(second, std::regex(R"(f-\d{8}T\d{6}-002-[0-9a-f]{4})"))) << second;
  // Frames 3 to 999 are added without checks so the next id is the thousandth. Its count widens to
  // four digits ("1000") rather than wrapping or being cut to three.
  for (int i = 3; i <= 999; ++i) store_->Add(Frame{});
  const std::string thousandth = store_->Add(Frame{}).frame.id;
  EXPECT_TRUE(std::regex_match(thousandth, std::regex(R"(f-\d{8}T\d{6}-1000-[0-9a-f]{4})")))
      << thousandth;
}

// A frame with only a ping payload comes back with its timestamp, record type and direction,
// origin, target and a "no-key" verification all filled in from the payload.
TEST_F(FrameStoreTest, AddCompletesWhatTheCallerLeftEmpty) {
  Frame frame;
  frame.payload = PingMessage(PingHead());
  const Store::Added added = store_->Add(frame);
  EXPECT_FALSE(added.frame.ts.is_zero);
  EXPECT_EQ(added.frame.record_type, "ping");
  EXPECT_EQ(added.frame.record_direction, "request");
  // The expected origin and target are the values PingHead gives by default, so they come straight
  // from the message head.
  EXPECT_EQ(added.frame.origin, "CSU / E:DE*PID*E10001");
  EXPECT_EQ(added.frame.target, "TMH / D:tmh.qarv.example");
  EXPECT_EQ(added.frame.verification, "no-key");

  // Fields the caller did set are kept as given. record_direction was left empty here, so it is
  // still derived from the payload.
  Frame own;
  own.id = "mine";
  own.ts = base::Timestamp::FromUnix(1000, 5, 0);
  own.record_type = "custom";
  own.verification = "self";
  own.payload = PingMessage(PingHead());
  const Store::Added kept = store_->Add(own);
  EXPECT_EQ(kept.frame.id, "mine");
  // FromUnix(1000, 5, 0) is 1000 s = 16 min 40 s plus 5 ns after the epoch, rendered in UTC as
  // 00:16:40.000000005Z.
  EXPECT_EQ(kept.frame.ts.Rfc3339Nano(), "1970-01-01T00:16:40.000000005Z");
  EXPECT_EQ(kept.frame.record_type, "custom");
  EXPECT_EQ(kept.frame.record_direction, "request");
  EXPECT_EQ(kept.frame.verification, "self");
  EXPECT_EQ(get("mine").payload, own.payload);
}

// A head match links both ways: the response gets in_reply_to and the request gets answered_by.
TEST_F(FrameStoreTest, ReceivedRequestIsAnsweredBySentResponse) {
  const PingHead request;
  const std::string request_id = add(kReceived, PingMessage(request));
  const std::string response_id = add(kSent, PingMessage(request.Response("1"), {request}));
  EXPECT_EQ(get(response_id).in_reply_to, request_id);
  EXPECT_EQ(get(request_id).answered_by, response_id);
}

// An explicit in_reply_to is stored on the second response, but the request's answered_by is not
// overwritten once set; it keeps the first response.
TEST_F(FrameStoreTest, NamedRequestKeepsItsFirstAnswer) {
  const PingHead request;
  const std::string request_id = add(kReceived, PingMessage(request));
  const std::string first = add(kSent, PingMessage(request.Response("1"), {request}));
  const std::string second = add(kSent, PingMessage(request.Response("2")), request_id);
  EXPECT_EQ(get(second).in_reply_to, request_id);
  EXPECT_EQ(get(request_id).answered_by, first);
}

// An explicit in_reply_to is stored even when no such frame exists, and it stops the head match
// from running, so the real request stays unanswered.
TEST_F(FrameStoreTest, NamedRequestIsTrustedOverTheHeadMatch) {
  const PingHead request;
  const std::string request_id = add(kReceived, PingMessage(request));
  // The named id does not exist; the head match is not tried instead.
  const std::string response_id =
      add(kSent, PingMessage(request.Response("1"), {request}), "f-unknown");
  EXPECT_EQ(get(response_id).in_reply_to, "f-unknown");
  EXPECT_EQ(get(request_id).answered_by, "");
  // Linking by id checks neither direction nor record direction.
  const std::string other = add("relayed", "not a message", request_id);
  EXPECT_EQ(get(request_id).answered_by, other);
}

// Live responses pair with open requests newest first, and each request takes one answer. The
// second response falls back to the older request, and the third finds none.
TEST_F(FrameStoreTest, LiveResponseAnswersTheNewestOpenRequest) {
  const PingHead request;
  const std::string older = add(kReceived, PingMessage(request));
  const std::string newer = add(kReceived, PingMessage(request));
  const std::string first = add(kSent, PingMessage(request.Response("1"), {request}));
  // The newer request wins although both share the same head.
  EXPECT_EQ(get(first).in_reply_to, newer);
  EXPECT_EQ(get(older).answered_by, "");
  const std::string second = add(kSent, PingMessage(request.Response("2"), {request}));
  EXPECT_EQ(get(second).in_reply_to, older);
  const std::string third = add(kSent, PingMessage(request.Response("3"), {request}));
  EXPECT_EQ(get(third).in_reply_to, "");
}

// Two requests with different heads, both referred to by one response. The result shows the newest
// matching request is chosen and only one link is made.
TEST_F(FrameStoreTest, ListOrderDecidesBetweenSeveralReferences) {
  PingHead a, b;
  b.record_pagination = "2";
  const std::string request_a = add(kSent, PingMessage(a));
  const std::string request_b = add(kSent, PingMessage(b));
  // The first reference names the older request, but the newer one comes
  // first in the list.
  const std::string response = add(kReceived, PingMessage(a.Response("9"), {a, b}));
  // request_b, the newer request, is taken even though `a` comes first among the references.
  EXPECT_EQ(get(response).in_reply_to, request_b);
  EXPECT_EQ(get(request_a).answered_by, "");
}

// Table of head-match conditions, run in both insertion orders. From the rows: record directions
// must be exactly "request" and "response", compared case-sensitively; the reference must carry a
// record type; and a request and response of the same direction never link, while a sent request
// accepts a response of any other direction text.
TEST_F(FrameStoreTest, HeadMatchNeedsTheRightDirectionsAndAnswerOrder) {
  struct Case {
    std::string name;
    std::string request_direction;
    std::string request_record_direction;
    std::string response_direction;
    std::string response_record_direction;
    bool reference_has_type;
    // response_first adds the response before its request, which tests the link the request makes
    // when it arrives.
    bool response_first;
    bool want_linked;
  };
  const Case cases[] = {
      {"sent request, received response", "sent", "request", "received", "response", true, false,
       true},
      {"received request, received response", "received", "request", "received", "response",
       true, false, false},
      {"sent request, sent response", "sent", "request", "sent", "response", true, false, false},
      {"response of another direction text answers a sent request", "sent", "request", "relayed",
       "response", true, false, true},
      {"record direction in other case", "received", "request", "sent", "Response", true, false,
       false},
      {"candidate is not a request", "received", "internal", "sent", "response", true, false,
       false},
      {"reference without record type", "received", "request", "sent", "response", false, false,
       false},
      {"sent response before its received request", "received", "request", "sent", "response",
       true, true, true},
      {"received response before its sent request", "sent", "request", "received", "response",
       true, true, true},
      {"received response before a received request", "received", "request", "received",
       "response", true, true, false},
      {"record direction in other case, before the request", "received", "request", "sent",
       "Response", true, true, false},
      {"reference without record type, before the request", "sent", "request", "received",
       "response", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PingHead request;
    request.record_direction = c.request_record_direction;
    // A fresh pagination per row keeps rows from answering each other.
    request.record_pagination = std::to_string(100 + (&c - cases));
    // The reference starts as a copy of the request head, so it matches exactly unless its record
    // type is cleared below.
    PingHead reference = request;
    if (!c.reference_has_type) reference.record_type.clear();
    PingHead response = request.Response("1");
    // The table's value replaces the record direction the response head was built with, which is
    // how the "Response" and other variants are tried.
    response.record_direction = c.response_record_direction;
    std::string request_id, response_id;
    if (c.response_first) {
      response_id = add(c.response_direction, PingMessage(response, {reference}));
      request_id = add(c.request_direction, PingMessage(request));
    } else {
      request_id = add(c.request_direction, PingMessage(request));
      response_id = add(c.response_direction, PingMessage(response, {reference}));
    }
    // Unlinked rows must leave both sides empty, so neither half of the link may be set on its
    // own.
    EXPECT_EQ(get(response_id).in_reply_to, c.want_linked ? request_id : "");
    EXPECT_EQ(get(request_id).answered_by, c.want_linked ? response_id : "");
  }
}

// On replay, responses are paired with the oldest open request, the reverse of the newest-first
// rule used live.
TEST_F(FrameStoreTest, ReplayAnswersTheOldestOpenRequest) {
  store_.reset();
  const PingHead request;
  // f-r1 takes f-old, the oldest open request. f-r2 names f-old explicitly, but f-old keeps f-r1
  // as its answer, so f-new is still open when replay ends.
  WriteLog(logLine("f-old", kSent, PingMessage(request)) +
           logLine("f-new", kSent, PingMessage(request)) +
           logLine("f-r1", kReceived, PingMessage(request.Response("1"), {request})) +
           logLine("f-r2", kReceived, PingMessage(request.Response("2"), {request}), "f-old"));
  store_ = OpenStore();
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(get("f-r1").in_reply_to, "f-old");
  EXPECT_EQ(get("f-old").answered_by, "f-r1");
  EXPECT_EQ(get("f-new").answered_by, "");
  // Live again: the next response takes the request still open.
  const std::string live = add(kReceived, PingMessage(request.Response("3"), {request}));
  EXPECT_EQ(get(live).in_reply_to, "f-new");
}

// A peer may answer before this node has recorded its request as sent: the
// request, when it comes, takes the newest response held that refers to its
// head and answers nothing yet, and a restart links them the same way.
TEST_F(FrameStoreTest, ResponseBeforeItsRequestIsLinkedWhenTheRequestComes) {
  const PingHead request;
  // Both responses arrive before any request exists, so they are held unlinked.
  const std::string older = add(kReceived, PingMessage(request.Response("1"), {request}));
  const std::string newer = add(kReceived, PingMessage(request.Response("2"), {request}));
  EXPECT_EQ(get(newer).in_reply_to, "");
  // Subscribing only now keeps the two responses' events out of the queue that is checked below.
  const Subscription events = store_->Subscribe();
  // The immediately invoked lambda builds the sent request in place; its direction makes it one
  // the held responses can answer.
  const Store::Added sent = store_->Add([&] {
    Frame frame;
    frame.direction = kSent;
    frame.payload = PingMessage(request);
    return frame;
  }());
  ASSERT_TRUE(sent.status.ok()) << sent.status.message();
  const std::string request_id = sent.frame.id;
  // The Added result already carries answered_by, so the link is made inside Add before it
  // returns.
  EXPECT_EQ(sent.frame.answered_by, newer);
  EXPECT_EQ(get(request_id).answered_by, newer);
  EXPECT_EQ(get(newer).in_reply_to, request_id);
  // Only the newest held response is taken; the older one stays waiting, unlinked.
  EXPECT_EQ(get(older).in_reply_to, "");

  // The request is announced with its answer, the answer with its request.
  const std::vector<Event> announced = drain(events);
  // Exactly two events are expected: the request's own event, carrying its answer, and an update
  // announcing the response's new in_reply_to.
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[0].type, kEventSent);
  EXPECT_EQ(announced[0].frame.answered_by, newer);
  EXPECT_EQ(announced[1].type, kEventUpdated);
  EXPECT_EQ(announced[1].frame.id, newer);
  EXPECT_EQ(announced[1].frame.in_reply_to, request_id);

  // Answered, the request takes no further response.
  const std::string later = add(kReceived, PingMessage(request.Response("3"), {request}));
  EXPECT_EQ(get(later).in_reply_to, "");

  // The request's line names its answer, which replay links back to it.
  store_.reset();
  store_ = OpenStore();
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(get(request_id).answered_by, newer);
  EXPECT_EQ(get(newer).in_reply_to, request_id);
  EXPECT_EQ(get(older).in_reply_to, "");
  EXPECT_EQ(get(later).in_reply_to, "");
}

// Whichever of a request and its response is added first, the pair is
// linked once, announced the same way (the second frame's event carries the
// link, the first frame follows as an update) and read back linked after a
// restart; a later response to the answered request stays unlinked.
TEST_F(FrameStoreTest, EitherOrderLinksOnceAnnouncesAlikeAndSurvivesARestart) {
  struct Case {
    std::string name;
    std::string_view request_direction;
    std::string_view response_direction;
    bool response_first;
  };
  const Case cases[] = {
      {"sent request, then its answer", kSent, kReceived, false},
      {"answer, then the sent request", kSent, kReceived, true},
      {"received request, then the answer sent", kReceived, kSent, false},
      {"answer sent, then the received request", kReceived, kSent, true},
  };
  // Ids of each row are kept so the links can be checked again after the store reopens.
  struct Pair {
    std::string name, request, response, late;
  };
  std::vector<Pair> pairs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PingHead head;
    // Pagination 200 + row index gives every row its own head, so frames from earlier rows cannot
    // link to later ones.
    head.record_pagination = std::to_string(200 + (&c - cases));
    const std::string request_message = PingMessage(head);
    const std::string response_message = PingMessage(head.Response("1"), {head});
    // A fresh subscription per row limits the drained events to this row's four adds.
    const Subscription subscription = store_->Subscribe();
    Pair pair{c.name, "", "", ""};
    if (c.response_first) {
      pair.response = add(c.response_direction, response_message);
      pair.request = add(c.request_direction, request_message);
    } else {
      pair.request = add(c.request_direction, request_message);
      pair.response = add(c.response_direction, response_message);
    }
    // A second response to the same head, added after the pair is linked, must stay unlinked.
    pair.late = add(c.response_direction, PingMessage(head.Response("2"), {head}));
    EXPECT_EQ(get(pair.request).answered_by, pair.response);
    EXPECT_EQ(get(pair.response).in_reply_to, pair.request);
    EXPECT_EQ(get(pair.late).in_reply_to, "");

    // Maps generated ids to role names so the expected strings need no real ids. Empty stays
    // empty, and an id outside the row passes through unchanged so a stray link still shows.
    const auto role = [&](const std::string& id) {
      return id.empty()                ? std::string()
             : id == pair.request  ? std::string("request")
             : id == pair.response ? std::string("response")
             : id == pair.late     ? std::string("late")
                                   : id;
    };
    std::vector<std::string> announced;
    for (const Event& event : drain(subscription)) {
      // Each event becomes "type role -> link", where link joins in_reply_to and answered_by. An
      // event setting in_reply_to to the request reads "... -> request".
      announced.push_back(event.type + " " + role(event.frame.id) + " -> " +
                          role(event.frame.in_reply_to) + role(event.frame.answered_by));
    }
    // Event type text follows the frame's direction: received frames announce "frame.received",
    // the others "frame.sent".
    const std::string request_event =
        c.request_direction == kReceived ? "frame.received " : "frame.sent ";
    const std::string response_event =
        c.response_direction == kReceived ? "frame.received " : "frame.sent ";
    // Expected in both orders: the first frame's event is unlinked, the second's carries the link,
    // an update then shows the first frame linked, and the late response comes last with no link.
    const std::vector<std::string> want =
        c.response_first
            ? std::vector<std::string>{response_event + "response -> ",
                                       request_event + "request -> response",
                                       "frame.updated response -> request",
                                       response_event + "late -> "}
            : std::vector<std::string>{request_event + "request -> ",
                                       response_event + "response -> request",
                                       "frame.updated request -> response",
                                       response_event + "late -> "};
    EXPECT_EQ(announced, want);
    pairs.push_back(std::move(pair));
  }

  // Reopening from the log must reproduce every row's links and leave each late response unlinked.
  store_.reset();
  store_ = OpenStore();
  ASSERT_NE(store_, nullptr);
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name + ", after a restart");
    EXPECT_EQ(get(pair.request).answered_by, pair.response);
    EXPECT_EQ(get(pair.response).in_reply_to, pair.request);
    EXPECT_EQ(get(pair.late).in_reply_to, "");
  }
}

// Logs whose response lines come before their request lines: written by
// builds that never linked such pairs (the request names no answer), or by
// a run that linked them (the request's line names its answer, which may
// not be the response a head match would pick). A response that names a
// request of its own is never taken.
TEST_F(FrameStoreTest, ReplayLinksResponsesLoggedBeforeTheirRequests) {
  store_.reset();
  // The three heads differ only in pagination, so each group of lines can only match its own
  // request.
  PingHead unnamed, named, taken;
  named.record_pagination = "2";
  taken.record_pagination = "3";
  // Groups: f-a1 and f-a2 before f-unnamed, which names no answer. f-b1 and f-b2 before f-named,
  // whose line names f-b1. f-c1, which names the missing f-gone, before f-taken.
  WriteLog(logLine("f-a1", kReceived, PingMessage(unnamed.Response("1"), {unnamed})) +
           logLine("f-a2", kReceived, PingMessage(unnamed.Response("2"), {unnamed})) +
           logLine("f-unnamed", kSent, PingMessage(unnamed)) +
           logLine("f-b1", kReceived, PingMessage(named.Response("1"), {named})) +
           logLine("f-b2", kReceived, PingMessage(named.Response("2"), {named})) +
           logLine("f-named", kSent, PingMessage(named), "", "f-b1") +
           logLine("f-c1", kReceived, PingMessage(taken.Response("1"), {taken}), "f-gone") +
           logLine("f-taken", kSent, PingMessage(taken)));
  store_ = OpenStore();
  ASSERT_NE(store_, nullptr);
  // As a live run links them: the newest response.
  EXPECT_EQ(get("f-unnamed").answered_by, "f-a2");
  EXPECT_EQ(get("f-a2").in_reply_to, "f-unnamed");
  EXPECT_EQ(get("f-a1").in_reply_to, "");
  // As the line says.
  EXPECT_EQ(get("f-named").answered_by, "f-b1");
  EXPECT_EQ(get("f-b1").in_reply_to, "f-named");
  EXPECT_EQ(get("f-b2").in_reply_to, "");
  // f-c1 is not taken because it named a request of its own, so f-taken stays open.
  EXPECT_EQ(get("f-taken").answered_by, "");
  // The explicit in_reply_to is kept as logged even though f-gone is not in the log.
  EXPECT_EQ(get("f-c1").in_reply_to, "f-gone");
}

// A response that refers to several heads answers one request; the others
// do not take it afterwards.
TEST_F(FrameStoreTest, ResponseReferringToSeveralHeadsAnswersOneRequest) {
  // The response refers to `a`, then `b`, then `a` again, and is added before either request.
  PingHead a, b;
  b.record_pagination = "2";
  const std::string response = add(kReceived, PingMessage(a.Response("9"), {a, b, a}));
  const std::string request_b = add(kSent, PingMessage(b));
  // request_b, the first matching request to arrive, takes the waiting response.
  EXPECT_EQ(get(response).in_reply_to, request_b);
  const std::string request_a = add(kSent, PingMessage(a));
  // Once taken, the response is not offered to request_a. The repeated `a` reference gives it no
  // second link, and its in_reply_to stays request_b.
  EXPECT_EQ(get(request_a).answered_by, "");
  EXPECT_EQ(get(response).in_reply_to, request_b);
}

// Two log lines with the same id are held as two frames: Len counts both, and Get returns the
// later line.
TEST_F(FrameStoreTest, RepeatedIdsAreSeparateFramesFoundByTheLatest) {
  store_.reset();
  Frame older;
  older.id = "f-same";
  older.record_type = "first";
  Frame newer = older;
  newer.record_type = "second";
  WriteLog(older.MarshalJson() + "\n" + newer.MarshalJson() + "\n");
  store_ = OpenStore();
  EXPECT_EQ(store_->Len(), 2u);
  EXPECT_EQ(get("f-same").record_type, "second");
}

TEST_F(FrameStoreTest, ListFiltersAndLimits) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    // Odd i gives sent frames and even i received ones. The first four use peer a:1 and the last
    // four b:1, so ids[7] is the newest b:1 sent frame.
    ids.push_back(add(i % 2 ? kSent : kReceived, "{}", "", i < 4 ? "a:1" : "b:1"));
  }
  // The ninth frame has no peer address and its id is not kept; it is the newest frame.
  add(kSent, "{}", "", "");
  struct Case {
    std::string direction, peer;
    int limit;
    std::vector<std::string> want;
  };
  // Each row gives direction, peer, limit and the expected newest-first ids. Limits 0 and -1 both
  // return every match, peer "c:1" matches nothing, and direction "other" matches nothing.
  const Case cases[] = {
      {"", "", 5, {"", ids[7], ids[6], ids[5], ids[4]}},
      {"received", "", 0, {ids[6], ids[4], ids[2], ids[0]}},
      {"sent", "b:1", -1, {ids[7], ids[5]}},
      {"", "a:1", 2, {ids[3], ids[2]}},
      {"", "c:1", 0, {}},
      {"other", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction + "/" + c.peer + "/" + std::to_string(c.limit));
    std::vector<std::string> got;
    for (const Meta& meta : store_->List(c.direction, c.peer, c.limit)) got.push_back(meta.id);
    // A leading empty string marks the row expecting the unaddressed ninth frame, whose id is
    // replaced in `got` before comparing.
    if (!c.want.empty() && c.want.front().empty()) {
      // The frame without a peer address, only found without a filter.
      ASSERT_FALSE(got.empty());
      got.front() = "";
    }
    EXPECT_EQ(got, c.want);
  }
  // With no filter and no limit, all nine frames are listed.
  EXPECT_EQ(store_->List("", "", 0).size(), 9u);
}

TEST_F(FrameStoreTest, ListFiltersByConformanceAndPeersCountTheNonconformant) {
  // Adds a received frame with a given peer and conformance verdict and no payload.
  const auto add_judged = [&](const std::string& address, std::string_view conformance) {
    Frame frame;
    frame.direction = std::string(kReceived);
    frame.peer.address = address;
    frame.conformance = std::string(conformance);
    return store_->Add(frame).frame.id;
  };
  const std::string a1 = add_judged("a:1", kNonconformant);
  const std::string a2 = add_judged("a:1", kConformant);
  const std::string b1 = add_judged("b:1", kNonconformant);
  // An empty verdict is not counted as nonconformant by List or Peers.
  const std::string b2 = add_judged("b:1", "");  // a frame replayed from before verdicts
  const std::string a3 = add_judged("a:1", kNonconformant);
  std::vector<std::string> got;
  for (const Meta& meta : store_->List("", "", 0, kNonconformant)) got.push_back(meta.id);
  // The fourth List argument filters by verdict, newest first: a3, b1, a1.
  EXPECT_EQ(got, (std::vector<std::string>{a3, b1, a1}));
  got.clear();
  // Direction, peer, limit and verdict combine: only the newest nonconformant received frame from
  // a:1.
  for (const Meta& meta : store_->List("received", "a:1", 1, kNonconformant)) got.push_back(meta.id);
  EXPECT_EQ(got, (std::vector<std::string>{a3}));
  EXPECT_TRUE(store_->List("", "", 0, kNotJson).empty());
  for (const PeerStat& stat : store_->Peers("")) {
    SCOPED_TRACE(stat.address);
    // a:1 holds two nonconformant frames (a1, a3) and b:1 one (b1).
    EXPECT_EQ(stat.nonconformant, stat.address == "a:1" ? 2 : 1);
  }
  // Every frame was received, so a direction filter of "sent" yields no peers.
  EXPECT_EQ(store_->Peers("sent").size(), 0u);
}

TEST_F(FrameStoreTest, PeersSummariseEachAddress) {
  // Frames are added out of time order to show that peer summaries follow timestamps, not
  // insertion order.
  auto add_at = [&](int64_t seconds, const std::string& address, std::string_view direction,
                    bool unread, const std::string& name = "", const std::string& node_id = "") {
    Frame frame;
    frame.ts = base::Timestamp::FromUnix(seconds, 0, 0);
    frame.direction = std::string(direction);
    frame.peer.address = address;
    frame.peer.name = name;
    frame.peer.node_id = node_id;
    frame.unread = unread;
    store_->Add(frame);
  };
  add_at(100, "a:1", kReceived, true, "alpha-old", "CSU / 1");
  add_at(300, "b:1", kReceived, true);
  add_at(200, "a:1", kSent, false, "", "");
  add_at(250, "a:1", kReceived, false, "alpha");
  add_at(50, "c:1", kSent, false, "", "TMH / 3");
  add_at(400, "b:1", kReceived, false);

  // Peers are ordered by their latest timestamp, newest first: b:1 (400), a:1 (250), c:1 (50).
  const std::vector<PeerStat> all = store_->Peers("");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].address, "b:1");
  EXPECT_EQ(all[0].count, 2);
  // Only the frame at 300 was unread; the one at 400 was added read.
  EXPECT_EQ(all[0].unread, 1);
  EXPECT_EQ(all[0].last.unix_seconds, 400);
  EXPECT_EQ(all[1].address, "a:1");
  EXPECT_EQ(all[1].count, 3);
  EXPECT_EQ(all[1].unread, 1);
  EXPECT_EQ(all[1].last.unix_seconds, 250);
  EXPECT_EQ(all[1].name, "alpha");  // from the newest frame that has one
  // The node id comes from the frame at 100, the only a:1 frame with a node id; the empty one at
  // 200 does not clear it.
  EXPECT_EQ(all[1].node_id, "CSU / 1");
  EXPECT_EQ(all[2].address, "c:1");
  EXPECT_EQ(all[2].node_id, "TMH / 3");

  // With a direction filter, counts and order use only matching frames: a:1 has the one sent frame
  // at 200, still newer than c:1 at 50.
  const std::vector<PeerStat> sent = store_->Peers("sent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].address, "a:1");
  EXPECT_EQ(sent[0].count, 1);
  EXPECT_EQ(sent[1].address, "c:1");
  // An unknown direction matches no frame and yields no peers.
  EXPECT_TRUE(store_->Peers("other").empty());
}

TEST_F(FrameStoreTest, AddAnnouncesByDirection) {
  // With nobody listening, adding still works.
  add(kReceived, "{}");
  // Only frames added after Subscribe reach this subscription; the first add above produced no
  // event for it.
  Subscription subscription = store_->Subscribe();
  const std::string received = add(kReceived, "{}", "", "a:1", true);
  const std::string sent = add(kSent, "{}");
  const std::string other = add("relayed", "{}");
  const std::vector<Event> events = drain(subscription);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, "frame.received");
  EXPECT_EQ(events[0].frame.id, received);
  // The event's frame carries the unread flag as added.
  EXPECT_TRUE(events[0].frame.unread);
  EXPECT_EQ(events[1].type, "frame.sent");
  EXPECT_EQ(events[1].frame.id, sent);
  // Any direction other than received, here "relayed", is announced as "frame.sent".
  EXPECT_EQ(events[2].type, "frame.sent");
  EXPECT_EQ(events[2].frame.id, other);
}

TEST_F(FrameStoreTest, ReadMarks) {
  const std::string a = add(kReceived, "{}", "", "a:1", true);
  const std::string b = add(kReceived, "{}", "", "a:1", true);
  const std::string sent = add(kSent, "{}");
  EXPECT_EQ(store_->UnreadCount(), 2);
  Subscription subscription = store_->Subscribe();

  // MarkRead returns true only when it changes an unread frame. An already read frame, a sent
  // frame and an unknown id all return false.
  EXPECT_TRUE(store_->MarkRead(a));
  EXPECT_FALSE(store_->MarkRead(a));
  EXPECT_FALSE(store_->MarkRead(sent));
  EXPECT_FALSE(store_->MarkRead("f-unknown"));
  EXPECT_EQ(store_->UnreadCount(), 1);
  std::vector<Event> events = drain(subscription);
  // Only the one real change is announced, as an update whose frame shows unread false.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "frame.updated");
  EXPECT_EQ(events[0].frame.id, a);
  EXPECT_FALSE(events[0].frame.unread);

  // b must still be unread, which the MarkAllRead count of 1 then relies on.
  EXPECT_FALSE(get(b).unread == false);
  EXPECT_EQ(store_->MarkAllRead(), 1);
  EXPECT_EQ(store_->UnreadCount(), 0);
  // A second MarkAllRead finds nothing to change and announces nothing, so one event is drained
  // for both calls.
  EXPECT_EQ(store_->MarkAllRead(), 0);
  events = drain(subscription);
  ASSERT_EQ(events.size(), 1u);
  // The MarkAllRead event carries an empty Meta instead of naming any frame.
  EXPECT_EQ(events[0].frame.MarshalJson(), Meta{}.MarshalJson());
}

TEST_F(FrameStoreTest, MarkAllReadAnnouncesOnceForMany) {
  // Five unread received frames plus one sent frame, which is never unread and is not counted.
  for (int i = 0; i < 5; ++i) add(kReceived, "{}", "", "a:1", true);
  add(kSent, "{}");
  Subscription subscription = store_->Subscribe();
  EXPECT_EQ(store_->MarkAllRead(), 5);
  const std::vector<Event> events = drain(subscription);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "frame.updated");
  // One event covers all five changes; its frame has no id and a zero timestamp.
  EXPECT_EQ(events[0].frame.id, "");
  EXPECT_TRUE(events[0].frame.ts.is_zero);
  for (const Meta& meta : store_->List("", "", 0)) EXPECT_FALSE(meta.unread);
}

TEST_F(FrameStoreTest, SetVerificationChangesAndAnnounces) {
  const std::string id = add(kReceived, "{}");
  Subscription subscription = store_->Subscribe();
  // The frame already has "no-key" from Add, so setting it again changes nothing and returns
  // false; unknown ids return false too. Neither call is announced.
  EXPECT_FALSE(store_->SetVerification(id, "no-key"));
  EXPECT_FALSE(store_->SetVerification("f-unknown", "valid"));
  EXPECT_TRUE(drain(subscription).empty());
  EXPECT_TRUE(store_->SetVerification(id, "invalid"));
  EXPECT_EQ(get(id).verification, "invalid");
  const std::vector<Event> events = drain(subscription);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "frame.updated");
  EXPECT_EQ(events[0].frame.verification, "invalid");

  // A new reason for the same verdict is a change too.
  EXPECT_TRUE(store_->SetVerification(id, "invalid", kReasonKidMismatch, "kid a, stored b"));
  EXPECT_FALSE(store_->SetVerification(id, "invalid", kReasonKidMismatch, "kid a, stored b"));
  EXPECT_EQ(get(id).verification_reason, kReasonKidMismatch);
  EXPECT_EQ(get(id).verification_detail, "kid a, stored b");
  EXPECT_TRUE(store_->SetVerification(id, "valid"));
  // Setting a verdict without a reason clears the stored reason. With the reason change, that
  // makes two announced updates.
  EXPECT_TRUE(get(id).verification_reason.empty());
  EXPECT_EQ(drain(subscription).size(), 2u);
}

TEST_F(FrameStoreTest, GetHandsOutACopyAndEachVisitsNewestFirst) {
  const std::string first = add(kReceived, "{\"n\":1}", "", "a:1", true);
  const std::string second = add(kSent, "{\"n\":2}");
  // The copy is taken before the frame is marked read and its verification changed, and it must
  // keep the old values.
  const Frame copy = get(first);
  store_->MarkRead(first);
  store_->SetVerification(first, "valid");
  EXPECT_TRUE(copy.unread);
  EXPECT_EQ(copy.verification, "no-key");
  EXPECT_EQ(copy.payload, "{\"n\":1}");

  std::vector<std::string> visited;
  // Each visits held frames newest first.
  store_->Each([&](const Frame& frame) { visited.push_back(frame.id); });
  EXPECT_EQ(visited, (std::vector<std::string>{second, first}));
  EXPECT_FALSE(store_->Get("f-unknown").has_value());
}

}  // namespace
}  // namespace frames

namespace frames {
namespace {

// Fixture for stores opened with a byte budget. Every frame added through Add carries a
// kToken-byte jwt, so held bytes grow in known steps and the oldest frames leave memory once the
// budget is passed.
class FrameBudgetTest : public testsupport::FrameStoreFixture {
 protected:
  // Each frame carries a token of kToken bytes; the budget holds three.
  static constexpr size_t kToken = 10000;
  // 3 * 10000 + 6000 = 36000 bytes. Three token frames fit with room for their other fields, and a
  // fourth would bring the tokens alone to 40000.
  static constexpr size_t kBudget = 3 * kToken + 6000;

  std::unique_ptr<Store> OpenWithBudget() {
    // Opens the fixture's log path with the default log tail and kBudget. On failure the status
    // message is recorded and nullptr is returned.
    base::Result<std::unique_ptr<Store>> store = Store::Open(path_, kDefaultLogTail, kBudget);
    EXPECT_TRUE(store.ok()) << store.status().message();
    return store.ok() ? std::move(*store) : nullptr;
  }

  // Adds a frame with the given timestamp, direction, peer, name, unread flag and conformance,
  // plus a jwt of kToken 'j' bytes that dominates its size.
  static std::string Add(Store& store, std::string_view direction, const std::string& address,
                         int64_t seconds, const std::string& payload = "{}",
                         const std::string& name = "", bool unread = false,
                         std::string_view conformance = "") {
    Frame frame;
    frame.conformance = std::string(conformance);
    frame.ts = base::Timestamp::FromUnix(seconds, 0, 0);
    frame.direction = std::string(direction);
    frame.peer.address = address;
    frame.peer.name = name;
    frame.unread = unread;
    frame.jwt = std::string(kToken, 'j');
    frame.payload = payload;
    const Store::Added added = store.Add(frame);
    EXPECT_TRUE(added.status.ok()) << added.status.message();
    return added.frame.id;
  }

  // Formats each peer as "address=count", for example "b:1=2", so order and counts are compared in
  // one vector.
  static std::vector<std::string> Addresses(const std::vector<PeerStat>& stats) {
    std::vector<std::string> out;
    for (const PeerStat& stat : stats) out.push_back(stat.address + "=" + std::to_string(stat.count));
    return out;
  }
};

// Beyond the budget the oldest frames leave memory; every query but Get then
// answers as if they had never been added, and the log keeps them.
TEST_F(FrameBudgetTest, OldestFramesLeaveMemoryAndQueriesAgreeWithWhatIsHeld) {
  auto store = OpenWithBudget();
  ASSERT_NE(store, nullptr);
  const PingHead request;
  // The first frame carries everything a summary could show: a ping head, a peer name, an unread
  // flag and a nonconformant verdict. Its timestamp of 500 is the latest, yet it is still the one
  // that leaves.
  const std::string first = Add(*store, kReceived, "a:1", 500, PingMessage(request), "alpha", true,
                                kNonconformant);
  const std::string second = Add(*store, kReceived, "b:1", 200, "{}", "", true);
  const std::string third = Add(*store, kSent, "a:1", 100);
  EXPECT_EQ(store->Len(), 3u);
  // The fourth token frame passes the budget and the first frame added leaves, which shows
  // eviction follows insertion order, not timestamps.
  const std::string fourth = Add(*store, kReceived, "b:1", 300, "{}", "", true);

  EXPECT_EQ(ListedIds(*store), (std::vector<std::string>{fourth, third, second}));
  EXPECT_EQ(store->Len(), 3u);
  EXPECT_LE(store->HeldBytes(), kBudget);
  // With reports false for a frame no longer held in memory.
  EXPECT_FALSE(store->With(first, [](const Frame&) {}));
  EXPECT_TRUE(store->List("", "a:1", 0).size() == 1u);
  // Only second and fourth are counted; first's unread flag left with it.
  EXPECT_EQ(store->UnreadCount(), 2);
  EXPECT_EQ(Addresses(store->Peers("")), (std::vector<std::string>{"b:1=2", "a:1=1"}));
  EXPECT_EQ(Addresses(store->Peers(kReceived)), (std::vector<std::string>{"b:1=2"}));
  // Index 1 is a:1, since b:1's latest held time of 300 sorts it ahead of a:1's 100.
  const PeerStat a = store->Peers("")[1];
  EXPECT_EQ(a.name, "") << "the only frame that named the peer is gone";
  EXPECT_EQ(a.unread, 0);
  EXPECT_EQ(a.nonconformant, 0);
  EXPECT_EQ(a.last.unix_seconds, 100) << "the latest time was the frame that left";
  EXPECT_EQ(store->MarkAllRead(), 2);

  // A response finds no request that left memory; the same request coming
  // again takes it, and a later response finds it answered.
  Frame response;
  response.direction = kSent;
  response.payload = PingMessage(request.Response("1"), {request});
  const Store::Added unlinked = store->Add(response);
  EXPECT_EQ(unlinked.frame.in_reply_to, "");
  // The same head arriving again as a received request takes the waiting sent response, as a
  // request arriving after its answer does.
  const std::string again = Add(*store, kReceived, "a:1", 600, PingMessage(request));
  EXPECT_EQ(store->Get(again)->answered_by, unlinked.frame.id);
  // Adding the same response a second time finds the request already answered and stays unlinked.
  EXPECT_EQ(store->Add(response).frame.in_reply_to, "");

  // The log has every frame; a restart holds what the budget holds.
  store.reset();
  size_t lines = 0;
  // Seven lines: four token frames, the response added twice, and the repeated request. Frames
  // that left memory are still in the log.
  for (char c : ReadLog()) lines += c == '\n';
  EXPECT_EQ(lines, 7u);
  // The two responses carry no token: four frames fit.
  auto reopened = OpenWithBudget();
  ASSERT_NE(reopened, nullptr);
  // Replay applies the same budget: the newest four (both responses, the repeated request and
  // fourth) are held, and third is not.
  EXPECT_EQ(reopened->Len(), 4u);
  EXPECT_LE(reopened->HeldBytes(), kBudget);
  EXPECT_TRUE(reopened->Get(again).has_value());
  EXPECT_TRUE(reopened->Get(fourth).has_value());
  EXPECT_FALSE(reopened->With(third, [](const Frame&) {}));
}

// A frame that left memory is read back from its log line for Get, live and
// after a restart, as the line has it; nothing else finds it.
TEST_F(FrameBudgetTest, FramesThatLeftMemoryAreReadBackFromTheLog) {
  const std::string payload = PingMessage(PingHead());
  std::vector<std::string> ids;
  Frame first_as_added;
  {
    auto store = OpenWithBudget();
    ASSERT_NE(store, nullptr);
    // The first frame is added unread, conformant and named, so its read-back copy can be compared
    // field by field.
    ids.push_back(Add(*store, kReceived, "a:1", 1, payload, "alpha", /*unread=*/true,
                      kConformant));
    first_as_added = *store->Get(ids[0]);
    store->SetVerification(ids[0], kValid);  // in memory only
    // Four more token frames push the first two out of memory.
    for (int64_t second = 2; second <= 5; ++second) {
      ids.push_back(Add(*store, kSent, "b:1", second));
    }
    ASSERT_FALSE(store->With(ids[0], [](const Frame&) {}));
    ASSERT_FALSE(store->With(ids[1], [](const Frame&) {}));

    std::optional<Frame> first = store->Get(ids[0]);
    ASSERT_TRUE(first.has_value());
    Frame expected = first_as_added;
    expected.unread = false;
    // The copy read from the log equals the frame as added except that it reads as read, and the
    // later verification change is absent because it was never written to the line.
    EXPECT_EQ(*first, expected) << "as its log line has it, read";
    EXPECT_EQ(store->Get(ids[1])->id, ids[1]);
    EXPECT_EQ(ListedIds(*store), (std::vector<std::string>{ids[4], ids[3], ids[2]}));
    // Frames held only in the log cannot be marked read or re-verified, and none of the held
    // frames are unread.
    EXPECT_FALSE(store->MarkRead(ids[0]));
    EXPECT_FALSE(store->SetVerification(ids[0], kInvalid));
    EXPECT_EQ(store->UnreadCount(), 0);
  }
  // The replay lets the oldest go again, and remembers where they are.
  auto reopened = OpenWithBudget();
  ASSERT_NE(reopened, nullptr);
  // Replay evicts the same way, keeping the newest three.
  EXPECT_EQ(reopened->Len(), 3u);
  std::optional<Frame> first = reopened->Get(ids[0]);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->payload, payload);
  EXPECT_EQ(first->jwt, first_as_added.jwt);
  EXPECT_EQ(first->peer.name, "alpha");
  EXPECT_EQ(reopened->Get(ids[1])->id, ids[1]);

  // A line that no longer holds the frame (the file was changed under the
  // node) is not taken for it.
  std::string log = ReadLog();
  // One character of the first id in the log is changed. The text keeps its length, so every other
  // line stays where it was.
  const size_t at = log.find(ids[0]);
  ASSERT_NE(at, std::string::npos);
  // The last character of the id becomes '1' if it was '0', and '0' otherwise, so the line is
  // certain to differ from the id.
  log[at + ids[0].size() - 1] = log[at + ids[0].size() - 1] == '0' ? '1' : '0';
  WriteLog(log);
  // Get checks the line it reads back against the requested id and finds no frame; the untouched
  // line of ids[1] is still read.
  EXPECT_FALSE(reopened->Get(ids[0]).has_value());
  EXPECT_TRUE(reopened->Get(ids[1]).has_value());
}

// Where the lines of frames that left memory are is remembered within a
// share of the budget: the latest are read back, the oldest forgotten.
TEST_F(FrameBudgetTest, OnlyTheLatestFramesThatLeftAreRemembered) {
  auto store = OpenWithBudget();
  ASSERT_NE(store, nullptr);
  std::vector<std::string> ids;
  // Sixty token frames, far more than the budget holds, so most leave memory.
  for (int64_t second = 1; second <= 60; ++second) ids.push_back(Add(*store, kReceived, "a:1", second));
  EXPECT_LE(store->HeldBytes(), kBudget);
  const size_t left = ids.size() - store->Len();
  // The number of remembered positions is computed from the budget, kLeftShare and 64. The
  // assertion requires more frames to have left than that, so some must be forgotten.
  const size_t remembered = kBudget / kLeftShare / 64;
  ASSERT_GT(left, remembered);
  for (size_t i = 0; i < left; ++i) {
    SCOPED_TRACE(i);
    // Of the frames that left, only the newest `remembered` ones, at indices from left -
    // remembered to left - 1, are still found by Get.
    EXPECT_EQ(store->Get(ids[i]).has_value(), i >= left - remembered);
  }
}

// A response waiting for its request leaves the index with its frame: the
// requests that come after it left memory find nothing to link.
TEST_F(FrameBudgetTest, UnlinkedResponseLeavesTheIndexWithItsFrame) {
  auto store = OpenWithBudget();
  ASSERT_NE(store, nullptr);
  PingHead a, b;
  b.record_pagination = "2";
  const std::string response =
      Add(*store, kReceived, "a:1", 1, PingMessage(a.Response("9"), {a, b}));
  // Three token frames push the response out of memory, which also removes it from the index of
  // responses waiting for requests.
  for (int64_t second = 2; second <= 4; ++second) Add(*store, kReceived, "b:1", second);
  ASSERT_FALSE(store->With(response, [](const Frame&) {}));
  const std::string request_a = Add(*store, kSent, "a:1", 5, PingMessage(a));
  const std::string request_b = Add(*store, kSent, "a:1", 6, PingMessage(b));
  // Neither later request finds the evicted response, so both stay unanswered.
  EXPECT_EQ(store->Get(request_a)->answered_by, "");
  EXPECT_EQ(store->Get(request_b)->answered_by, "");
}

// A frame larger than the whole budget is still held, alone: the newest
// frame always answers.
TEST_F(FrameBudgetTest, NewestFrameStaysWhateverItsSize) {
  auto store = OpenWithBudget();
  ASSERT_NE(store, nullptr);
  Add(*store, kReceived, "a:1", 1);
  Frame big;
  big.direction = kReceived;
  // The payload alone is about twice the budget.
  big.payload = "{\"big\":\"" + std::string(2 * kBudget, 'x') + "\"}";
  const Store::Added added = store->Add(big);
  ASSERT_TRUE(added.status.ok());
  // The earlier frame leaves, and the oversized frame stays held alone although it exceeds the
  // budget.
  EXPECT_EQ(ListedIds(*store), std::vector<std::string>{added.frame.id});
  // The big frame has no peer address, so its summary shows an empty address with count 1.
  EXPECT_EQ(Addresses(store->Peers("")), (std::vector<std::string>{"=1"}));
}

}  // namespace
}  // namespace frames
