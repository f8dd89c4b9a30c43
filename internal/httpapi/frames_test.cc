// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_writer.h"
#include "frames/frames.h"
#include "tests/support/peer_body.h"
#include "tests/support/test_node.h"
#include "tests/support/test_node_fixture.h"

namespace httpapi {
namespace {

using testsupport::PeerBody;
using testsupport::PeerKey;
using testsupport::PingHead;
using testsupport::PingMessage;
using testsupport::TestNode;

// The ids of the "frames" of a frame list answer, in order, the number of
// its "peers" and its "total".
struct ListSummary {
  // Kept in the order the answer lists them, which every test here expects to be newest first.
  std::vector<std::string> ids;
  // Starts at -1 so that a zero read from the answer differs from an untouched field;
  // handleFrameList writes "matched" and "total" on every 200 answer, so a parsed body always
  // overwrites both.
  int64_t matched = -1;
  size_t peers = 0;
  int64_t total = -1;
};

// A parse failure is recorded with EXPECT_EQ and the body attached, so the test goes on to the
// cases after it.
ListSummary summarize(const std::string& body) {
  ListSummary out;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  EXPECT_EQ(parser.parse(body).get(root), simdjson::SUCCESS) << body;
  // Each element is one frame's metadata as Meta::WriteJson wrote it; only its "id" is kept, so a
  // test can compare the order and membership of a page.
  for (simdjson::dom::element frame : root["frames"].get_array()) {
    out.ids.emplace_back(std::string_view(frame["id"]));
  }
  out.matched = int64_t(root["matched"]);
  // Counts the entries only. The statistics come from store.Peers(direction), so the count moves
  // with "direction" but not with peer, search or cursor filters.
  out.peers = root["peers"].get_array().size();
  out.total = int64_t(root["total"]);
  return out;
}

// Copies the view, which points into the parser's buffer, so the text can be kept in a map or
// compared after that parser is reused.
std::string text(simdjson::dom::element element) { return std::string(std::string_view(element)); }

// Builds the one field givenKey decodes; the writer escapes the PEM's line breaks, so the key text
// reaches the server unchanged.
std::string verifyBody(std::string_view pem) {
  base::JsonWriter json;
  json.BeginObject().Key("public_key_pem").String(pem).EndObject();
  return json.Take();
}

class FramesApiTest : public testsupport::NodeTest {
 protected:
  // Reads the stored verdict straight from the store, where handleVerifyFrame and reverify both
  // write it through SetVerification; the frame must exist, as the optional is dereferenced
  // unchecked.
  std::string verification(const std::string& id) { return node_->frames->Get(id)->verification; }
};

// handleFrameList writes all five keys even with nothing stored, so a client never has to test for
// a missing array or count.
TEST_F(FramesApiTest, EmptyListHasEmptyArrays) {
  Response reply = node_->Serve("GET", "/api/frames");
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(reply.body(), "{\"frames\":[],\"matched\":0,\"peers\":[],\"total\":0,\"unread\":0}\n");
  EXPECT_EQ(reply.headers().Get("Cache-Control"), "no-store");
}

TEST_F(FramesApiTest, ListAnswersMetasPeerStatsAndCounters) {
  // The key signs f-1 but no peer holds it, so f-1's stored verdict is "no-key" in the answer
  // below.
  const PeerKey key = PeerKey::Generate();
  node_->AddReceived("f-1", "peer-b:8443", key.Sign(PingMessage()), PingMessage());
  // Built by hand so that every shown field is fixed: a configured address, a response head, the
  // "self" verdict and a transport with status 202 and empty text, which the expected JSON leaves
  // out.
  node_->frames->Add([] {
    frames::Frame sent;
    sent.id = "f-2";
    sent.ts = testsupport::FixedTime(1);
    sent.direction = frames::kSent;
    sent.peer.address = "peer-c:8443";
    sent.peer.address_source = frames::kAddressConfigured;
    sent.payload = PingMessage(PingHead().Response("1020"));
    sent.verification = frames::kSelf;
    sent.trans = frames::Transport{202, ""};
    return sent;
  }());

  // f-2 is listed first because its timestamp is later; the peer statistics follow the same
  // latest-first order, and "unread" is 1 because only the received frame is unread.
  Response reply = node_->Serve("GET", "/api/frames");
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(
      reply.body(),
      "{\"frames\":["
      "{\"id\":\"f-2\",\"ts\":\"2026-12-14T10:46:03Z\",\"direction\":\"sent\","
      "\"peer\":{\"address\":\"peer-c:8443\",\"address_source\":\"configured\"},"
      "\"record_type\":\"ping\",\"record_direction\":\"response\","
      "\"origin\":\"TMH / D:tmh.qarv.example\",\"target\":\"CSU / E:DE*PID*E10001\","
      "\"verification\":\"self\",\"transport\":{\"status\":202},\"unread\":false},"
      "{\"id\":\"f-1\",\"ts\":\"2026-12-14T10:46:02Z\",\"direction\":\"received\","
      "\"peer\":{\"address\":\"peer-b:8443\",\"address_source\":\"advertised\"},"
      "\"record_type\":\"ping\",\"record_direction\":\"request\","
      "\"origin\":\"CSU / E:DE*PID*E10001\",\"target\":\"TMH / D:tmh.qarv.example\","
      "\"verification\":\"no-key\",\"unread\":true}],"
      "\"matched\":2,"
      "\"peers\":["
      "{\"address\":\"peer-c:8443\",\"count\":1,\"unread\":0,\"nonconformant\":0,\"last\":\"2026-12-14T10:46:03Z\"},"
      "{\"address\":\"peer-b:8443\",\"count\":1,\"unread\":1,\"nonconformant\":0,\"last\":\"2026-12-14T10:46:02Z\"}],"
      "\"total\":2,\"unread\":1}\n");
}

TEST_F(FramesApiTest, ListFilters) {
  const PeerKey key = PeerKey::Generate();
  // f-1 .. f-5, f-5 newest; f-2 and f-4 from peer-b, the rest from peer-a.
  for (int i = 1; i <= 5; ++i) {
    // Even i goes to peer-b, so f-2 and f-4 are peer-b's two frames and f-1, f-3 and f-5 are
    // peer-a's three.
    const std::string address = i % 2 == 0 ? "peer-b:8443" : "peer-a:8443";
    node_->AddReceived("f-" + std::to_string(i), address, key.Sign(PingMessage()), PingMessage());
  }
  struct Case {
    const char* query;
    std::vector<std::string> ids;
    // None of these cases sets a search, conformance, cursor or offset, so indexedFrames answers:
    // it sums stat.count over the matching peers and ignores the limit.
    int64_t matched;  // whatever the limit
    size_t peers;
  };
  const std::vector<std::string> all = {"f-5", "f-4", "f-3", "f-2", "f-1"};
  // Limits of 0, -3 and "abc" all become 0 through the clamp in handleFrameList, and 0 means no
  // limit. NormalizeAddress turns "Peer-B:8443" and the URL form into peer-b:8443, but "peer-b"
  // without a port matches no peer, so matched is 0 while both peer statistics stay. With peer-a
  // and limit 1, matched is peer-a's count of 3. No sent frames exist, so both spellings of "sent"
  // give an empty page and no statistics.
  const Case cases[] = {
      {"?limit=2", {"f-5", "f-4"}, 5, 2},
      {"?limit=0", all, 5, 2},
      {"?limit=-3", all, 5, 2},
      {"?limit=abc", all, 5, 2},
      {"?peer=Peer-B:8443", {"f-4", "f-2"}, 2, 2},
      {"?peer=https://peer-b:8443/qarv", {"f-4", "f-2"}, 2, 2},
      {"?peer=peer-b", {}, 0, 2},
      {"?direction=received&limit=1", {"f-5"}, 5, 2},
      {"?direction=received&peer=peer-a:8443&limit=1", {"f-5"}, 3, 2},
      {"?direction=Sent", {}, 0, 0},
      {"?direction=sent", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Response reply = node_->Serve("GET", std::string("/api/frames") + c.query);
    ASSERT_EQ(reply.status(), 200);
    const ListSummary summary = summarize(reply.body());
    EXPECT_EQ(summary.ids, c.ids);
    EXPECT_EQ(summary.matched, c.matched);
    EXPECT_EQ(summary.peers, c.peers);
    // "total" is store.Len(), untouched by any filter, so it stays 5 in every case.
    EXPECT_EQ(summary.total, 5);
  }
}

// A search finds frames by record type, peer, id or payload text in any
// case, within the other filters; statistics and counts ignore it.
TEST_F(FramesApiTest, ListSearch) {
  const PeerKey key = PeerKey::Generate();
  // A record type and a record field that only this payload holds, for the record-type and
  // payload-text searches below.
  const std::string status = R"({"head":{"record_type":"status","record_direction":"request"},"record":{"status_reference_id":"G:Batch-7"}})";
  node_->AddReceived("f-1", "peer-a:8443", key.Sign(PingMessage()), PingMessage());
  node_->AddReceived("f-2", "peer-b:8443", key.Sign(status), status);
  node_->AddSent("f-3", "peer-c:8443");
  // f-4 alone carries a peer name, a node label and a body that is not JSON, so each of those
  // searches can find only it.
  node_->frames->Add([] {
    frames::Frame body;
    body.id = "f-4";
    body.direction = frames::kReceived;
    body.peer.address = "peer-d:8443";
    body.peer.name = "Bench Delta";
    body.peer.node_id = "MSP / M:provider";
    body.jwt = "not a token";
    body.payload = "not a token";
    body.verification = frames::kInvalid;
    return body;
  }());
  struct Case {
    const char* query;
    std::vector<std::string> ids;
    // Every frame here has its own peer and the statistics ignore the search, so four are listed
    // unless a direction narrows them to three.
    size_t peers = 4;     // of the direction asked for
    // With -1 the check below expects matched to equal the number of ids.
    int64_t matched = -1;  // when it is not the number of ids: a limit cut the page
  };
  // searchParam trims and lower-cases the text, so "STATUS", "F-1" and the padded "batch-7" all
  // match. "?search=" is empty after trimming, so the index path lists all four. With limit=1,
  // E10001 shows only f-3 but matched still counts both hits, because store.Query counts past the
  // page.
  const Case cases[] = {
      {"?search=STATUS", {"f-2"}},                        // record type
      {"?search=peer-c", {"f-3"}},                        // address
      {"?search=bench%20delta", {"f-4"}},                 // peer name
      {"?search=m:provider", {"f-4"}},                    // node label
      {"?search=F-1", {"f-1"}},                           // id
      {"?search=batch-7", {"f-2"}},                       // payload text
      {"?search=%20%20batch-7%20", {"f-2"}},              // trimmed
      {"?search=not%20a%20TOKEN", {"f-4"}},               // a body that is no JSON
      {"?search=E10001", {"f-3", "f-1"}},                 // in two payloads, newest first
      {"?search=E10001&direction=received", {"f-1"}, 3},
      {"?search=E10001&peer=peer-c:8443", {"f-3"}},
      {"?search=E10001&limit=1", {"f-3"}, 4, 2},
      {"?search=nowhere", {}},
      {"?search=", {"f-4", "f-3", "f-2", "f-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Response reply = node_->Serve("GET", std::string("/api/frames") + c.query);
    ASSERT_EQ(reply.status(), 200);
    const ListSummary summary = summarize(reply.body());
    EXPECT_EQ(summary.ids, c.ids);
    EXPECT_EQ(summary.matched, c.matched >= 0 ? c.matched : static_cast<int64_t>(c.ids.size()));
    EXPECT_EQ(summary.peers, c.peers);
    // The total counts every stored frame, whatever the search finds.
    EXPECT_EQ(summary.total, 4);
  }
}

// A search finds text as the console shows the message: escapes decoded,
// names and values without the JSON around them.
TEST_F(FramesApiTest, ListSearchReadsTheMessageAsItIsShown) {
  const PeerKey key = PeerKey::Generate();
  const std::string note =
      R"({"head":{"record_type":"note"},"record":{"text":"caf\u00e9 \u2014 say \"hello\" at a\/b"}})";
  node_->AddReceived("f-1", "peer-a:8443", key.Sign(PingMessage()), PingMessage());
  node_->AddReceived("f-2", "peer-a:8443", key.Sign(note), note);
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  // The percent-encoded UTF-8 for é and the dash match, and "CAF" matches after lower-casing. The
  // decoded quote and slash match, but the escape texts "u00e9" and hello\" do not. A member name
  // of the ping message is searchable, while "ping" wrapped in quotes is not, as the quotes are
  // JSON syntax and not the shown name or value.
  const Case cases[] = {
      {"?search=caf%C3%A9", {"f-2"}},
      {"?search=CAF%C3%A9%20%E2%80%94", {"f-2"}},
      {"?search=say%20%22hello%22", {"f-2"}},
      {"?search=a%2Fb", {"f-2"}},
      {"?search=u00e9", {}},
      {"?search=%22hello%5C%22", {}},
      {"?search=record_pagination", {"f-1"}},  // a member name
      {"?search=%22ping%22", {}},              // quotes belong to the syntax
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Response reply = node_->Serve("GET", std::string("/api/frames") + c.query);
    ASSERT_EQ(reply.status(), 200);
    EXPECT_EQ(summarize(reply.body()).ids, c.ids);
  }
}

// A search reads every message held, so it runs on the work pool, apart
// from the connections peers deliver frames on; a page by direction and peer
// answers at once.
TEST_F(FramesApiTest, SearchesRunOnTheWorkPool) {
  struct Case {
    const char* target;
    bool waits;
  };
  // searchesFrames trims both params first, so a search of only a space asks for no work-pool
  // wait; neither a page by direction and peer nor a single frame by id waits.
  const Case cases[] = {
      {"/api/frames", false},
      {"/api/frames?limit=50&peer=peer-a:8443&direction=received", false},
      {"/api/frames?search=%20", false},
      {"/api/frames?search=ping", true},
      {"/api/frames?log_search=ping&limit=5", true},
      {"/api/frames/f-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request::Parts parts;
    parts.method = "GET";
    parts.target = c.target;
    // Request::Make builds the request with no connection behind it; the test then reads only the
    // waits flag of what the handler returns for it.
    base::Result<Request> request = Request::Make(std::move(parts));
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(node_->server->Handler()(*request).waits, c.waits);
  }
}

// A long list is read page by page from a frame on: "before" and "after"
// bound the range, "offset" skips into it, and "matched" counts every frame
// that passes the filters, wherever the page lies.
TEST_F(FramesApiTest, ListPagesFromACursor) {
  const PeerKey key = PeerKey::Generate();
  // f-1 .. f-6, f-6 newest; f-3 and f-6 sent, the rest received.
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "f-" + std::to_string(i);
    // Every third frame is sent, so f-3 and f-6 are sent and the other four are received.
    if (i % 3 == 0) {
      node_->AddSent(id, "peer-a:8443");
    } else {
      node_->AddReceived(id, "peer-a:8443", key.Sign(PingMessage()), PingMessage());
    }
  }
  struct Case {
    const char* query;
    std::vector<std::string> ids;
    // Counts every frame passing the direction and search filters, whatever the cursor, offset or
    // limit.
    int64_t matched;
  };
  // A cursor or offset leaves the index path for store.Query. "before" and "after" exclude the
  // cursor frame itself: before f-5 with limit 2 gives f-4 and f-3, and offset 1 shifts that to
  // f-3 and f-2. Negative offsets, including one too large for 64 bits, clamp to 0 and list from
  // f-6; an offset too large for 64 bits also gives an empty page. Received frames before the sent
  // f-6 begin at f-5, so a cursor need not pass the filters. Sent frames after f-1 are f-6 and
  // f-3, and offset 1 leaves f-3. Every id contains "f-", so that search still matches all six.
  const Case cases[] = {
      {"?before=f-5&limit=2", {"f-4", "f-3"}, 6},
      {"?before=f-5&offset=1&limit=2", {"f-3", "f-2"}, 6},
      {"?before=f-5&offset=9", {}, 6},
      {"?before=f-1", {}, 6},
      {"?after=f-3", {"f-6", "f-5", "f-4"}, 6},
      {"?after=f-3&limit=1", {"f-6"}, 6},
      {"?after=f-6", {}, 6},
      {"?after=f-2&before=f-5", {"f-4", "f-3"}, 6},
      {"?offset=4", {"f-2", "f-1"}, 6},
      {"?offset=-1&limit=1", {"f-6"}, 6},
      {"?offset=9223372036854775807", {}, 6},
      {"?offset=9223372036854775808", {}, 6},  // beyond 64 bits: still past every frame
      {"?offset=99999999999999999999&limit=2", {}, 6},
      {"?offset=-99999999999999999999&limit=1", {"f-6"}, 6},
      {"?direction=received&before=f-5", {"f-4", "f-2", "f-1"}, 4},
      {"?direction=received&before=f-6&limit=1", {"f-5"}, 4},  // the cursor need not pass the filters
      {"?direction=sent&after=f-1&offset=1", {"f-3"}, 2},
      {"?search=f-&before=f-2", {"f-1"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Response reply = node_->Serve("GET", std::string("/api/frames") + c.query);
    ASSERT_EQ(reply.status(), 200) << reply.body();
    const ListSummary summary = summarize(reply.body());
    EXPECT_EQ(summary.ids, c.ids);
    EXPECT_EQ(summary.matched, c.matched);
    // The total ignores cursors and offsets, so each case sees all six frames.
    EXPECT_EQ(summary.total, 6);
  }
}

// A cursor the store does not hold (never added, or gone from memory) is
// answered like a single frame that is not there, so that a client knows
// to start from the newest again.
TEST_F(FramesApiTest, ListFromAnUnknownCursorIsNotFound) {
  node_->AddSent("f-1", "peer-a:8443");
  // An unknown cursor sets page.missing, and handleFrameList answers with writeNoFrame's 404
  // before writing any list; the third case shows that a known "after" does not rescue an unknown
  // "before".
  for (const char* query : {"?before=f-9", "?after=f-9", "?after=f-1&before=f-9"}) {
    SCOPED_TRACE(query);
    Response reply = node_->Serve("GET", std::string("/api/frames") + query);
    EXPECT_EQ(reply.status(), 404);
    EXPECT_EQ(reply.body(), "{\"error\":\"no frame \\\"f-9\\\"\"}\n");
  }
}

// The Log's search finds what a line of the Log says: record type, origin,
// target, id and direction (also as "recv"), one text across two of them,
// in any case; not the payload or the peer, which the Log does not show.
TEST_F(FramesApiTest, ListLogSearch) {
  const PeerKey key = PeerKey::Generate();
  // The origin fields and the note give this frame text that only it holds: the origin shows on a
  // Log line, the note is payload and must not match.
  const std::string status = R"({"head":{"record_type":"status","record_direction":"request","origin_type":"MSP","origin_id":"M:provider"},"record":{"note":"batch-7"}})";
  node_->AddReceived("f-1", "peer-a:8443", key.Sign(PingMessage()), PingMessage());
  node_->AddReceived("f-2", "peer-b:8443", key.Sign(status), status);
  node_->AddSent("f-3", "peer-c:8443");
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  // Like the frame search, the text is trimmed and lower-cased. "recv" and "received" both select
  // the received frames. A text spanning record type and origin matches, but the same words in the
  // reverse order do not. Payload text and peer addresses find nothing, and direction and peer
  // filters still apply on top of the search.
  const Case cases[] = {
      {"?log_search=STATUS", {"f-2"}},                       // record type
      {"?log_search=m:provider", {"f-2"}},                   // origin
      {"?log_search=d:tmh.qarv", {"f-3", "f-1"}},            // target
      {"?log_search=F-3", {"f-3"}},                          // id
      {"?log_search=recv", {"f-2", "f-1"}},                  // direction as the Log shows it
      {"?log_search=received", {"f-2", "f-1"}},              // and as the node names it
      {"?log_search=sent", {"f-3"}},
      {"?log_search=ping%20csu", {"f-3", "f-1"}},            // across record type and origin
      {"?log_search=example%20ping", {}},                    // but only in the order joined
      {"?log_search=%20%20f-2%20", {"f-2"}},                 // trimmed
      {"?log_search=batch-7", {}},                           // payload: not on a line
      {"?log_search=peer-b", {}},                            // peer address: not searched
      {"?log_search=recv&direction=sent", {}},
      {"?log_search=ping&peer=peer-a:8443", {"f-1"}},
      {"?log_search=", {"f-3", "f-2", "f-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Response reply = node_->Serve("GET", std::string("/api/frames") + c.query);
    ASSERT_EQ(reply.status(), 200);
    const ListSummary summary = summarize(reply.body());
    EXPECT_EQ(summary.ids, c.ids);
    EXPECT_EQ(summary.matched, static_cast<int64_t>(c.ids.size()));
    // The Log search is a filter too, so the total stays at every stored frame.
    EXPECT_EQ(summary.total, 3);
  }
}

// The per-peer statistics agree with the frames they summarise, whichever
// direction is asked for, as frames arrive and are read.
TEST_F(FramesApiTest, PeerStatisticsFollowFramesAndReadMarks) {
  const PeerKey key = PeerKey::Generate();
  const char* addresses[] = {"peer-a:8443", "peer-b:8443", "peer-c:8443"};
  // Indices 3, 7 and 11 are sent and the rest received, spread over three peers by i % 3, so each
  // peer gets both directions.
  for (int i = 0; i < 12; ++i) {
    const std::string id = "f-" + std::to_string(i);
    if (i % 4 == 3) {
      node_->AddSent(id, addresses[i % 3]);
    } else {
      node_->AddReceived(id, addresses[i % 3], key.Sign(PingMessage()), PingMessage());
    }
  }
  // The expected statistics are rebuilt from the listed frames. No limit is set, so every frame of
  // the direction is listed. Timestamps compare as text, which picks the latest only because they
  // share one fixed-width format.
  const auto check = [&](const std::string& step) {
    for (const char* direction : {"", "received", "sent"}) {
      SCOPED_TRACE(step + " direction=" + direction);
      Response reply =
          node_->Serve("GET", std::string("/api/frames?direction=") + direction);
      simdjson::dom::parser parser;
      simdjson::dom::element root = parser.parse(reply.body());
      struct Sum {
        int64_t count = 0;
        int64_t unread = 0;
        std::string last;
      };
      std::map<std::string, Sum> want;
      for (simdjson::dom::element frame : root["frames"].get_array()) {
        Sum& sum = want[text(frame["peer"]["address"])];
        ++sum.count;
        if (bool(frame["unread"])) ++sum.unread;
        sum.last = std::max(sum.last, text(frame["ts"]));
      }
      // Starts above any timestamp, so the first statistic passes the latest-first check.
      std::string previous_last = "9999";
      size_t peers = 0;
      for (simdjson::dom::element stat : root["peers"].get_array()) {
        const std::string address = text(stat["address"]);
        ++peers;
        EXPECT_EQ(int64_t(stat["count"]), want[address].count) << address;
        EXPECT_EQ(int64_t(stat["unread"]), want[address].unread) << address;
        const std::string last = text(stat["last"]);
        EXPECT_EQ(last, want[address].last) << address;
        EXPECT_LE(last, previous_last) << "latest first";
        previous_last = last;
      }
      // Guards against a statistic for a peer that no listed frame has, and against one that is
      // missing.
      EXPECT_EQ(peers, want.size());
    }
  };
  check("added");
  // Marks a mix that includes f-3, a sent frame, so the counts are checked after reads in more
  // than one direction.
  for (const char* id : {"f-0", "f-4", "f-5", "f-3"})
    node_->Serve("POST", std::string("/api/frames/") + id + "/read");
  check("some read");
  node_->Serve("POST", "/api/frames/read");
  check("all read");
}

TEST_F(FramesApiTest, FrameCarriesTokenHeaderAndReplySchema) {
  const PeerKey key = PeerKey::Generate();
  node_->AddReceived("req", "peer-b:8443", key.Sign(PingMessage()), PingMessage());

  Response reply = node_->Serve("GET", "/api/frames/req");
  ASSERT_EQ(reply.status(), 200);
  // jwtHeader re-encodes the token's protected header as compact JSON. reply_schema is present
  // because the frame is a received request, and the catalog gives a response schema for its
  // record type.
  EXPECT_EQ(reply.body(), "{\"frame\":" + node_->frames->Get("req")->MarshalJson() +
                              ",\"jwt_header\":{\"alg\":\"ES384\",\"kid\":\"" + key.kid +
                              "\",\"typ\":\"JWT\"},\"reply_schema\":\"ping_response\"}\n");
}

// A frame that left memory under the frame budget is answered from the
// frame log, though the lists no longer show it.
TEST(FramesBudgetApiTest, AFrameThatLeftMemoryIsReadFromTheLog) {
  testsupport::NodeOptions options;
  // Forty copies of one signed frame exceed this memory budget, so the store drops the oldest; the
  // two asserts below confirm f-1 is gone from memory.
  options.frame_memory = 32 * 1024;
  base::Result<std::unique_ptr<TestNode>> made = TestNode::Make(options);
  ASSERT_TRUE(made.ok()) << made.status().message();
  TestNode& node = **made;
  const PeerKey key = PeerKey::Generate();
  const std::string token = key.Sign(PingMessage());
  for (int i = 1; i <= 40; ++i) {
    node.AddReceived("f-" + std::to_string(i), "peer-a:8443", token, PingMessage());
  }
  ASSERT_LT(node.frames->Len(), 40u);
  ASSERT_FALSE(node.frames->With("f-1", [](const frames::Frame&) {}));

  // handleFrame asks the store's Get, which still returns f-1 here: the token, header and reply
  // schema are all answered as for a frame in memory.
  Response reply = node.Serve("GET", "/api/frames/f-1");
  ASSERT_EQ(reply.status(), 200) << reply.body();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(reply.body()).get(root), simdjson::SUCCESS);
  EXPECT_EQ(text(root["frame"]["id"]), "f-1");
  EXPECT_EQ(text(root["frame"]["jwt"]), token);
  EXPECT_EQ(text(root["jwt_header"]["alg"]), "ES384");
  EXPECT_EQ(text(root["reply_schema"]), "ping_response");
  // The frame read back from the log is reported as read.
  EXPECT_FALSE(bool(root["frame"]["unread"]));

  const ListSummary list = summarize(node.Serve("GET", "/api/frames").body());
  // The list's total follows the frames in memory, not every frame ever logged.
  EXPECT_EQ(list.total, static_cast<int64_t>(node.frames->Len()));
  EXPECT_EQ(std::count(list.ids.begin(), list.ids.end(), "f-1"), 0);
  // f-0 was never added, so even the log has nothing for it.
  EXPECT_EQ(node.Serve("GET", "/api/frames/f-0").status(), 404);
}

TEST_F(FramesApiTest, ReplySchemaOnlyForReceivedRequestsAndHeaderOnlyForTokens) {
  const PeerKey key = PeerKey::Generate();
  node_->AddReceived("response", "peer-b:8443", key.Sign(PingMessage(PingHead().Response("1020"))),
                     PingMessage(PingHead().Response("1020")));
  node_->AddSent("sent", "peer-b:8443");
  node_->AddReceived("broken", "peer-b:8443", "not a token", PingMessage(), "invalid");
  struct Case {
    const char* id;
    bool jwt_header;
    bool reply_schema;
  };
  // "response" has a token but is a received response, so no schema; "sent" has a token but is not
  // received; "broken" has no parsable token, so no header, yet as a received request it gets a
  // schema.
  const Case cases[] = {
      {"response", true, false},
      {"sent", true, false},
      {"broken", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Response reply = node_->Serve("GET", std::string("/api/frames/") + c.id);
    ASSERT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body().find("\"jwt_header\":") != std::string::npos, c.jwt_header);
    EXPECT_EQ(reply.body().find("\"reply_schema\":") != std::string::npos, c.reply_schema);
    // The answer must begin with the frame exactly as the store marshals it, whatever follows.
    const std::string frame = "{\"frame\":" + node_->frames->Get(c.id)->MarshalJson();
    EXPECT_EQ(reply.body().compare(0, frame.size(), frame), 0) << reply.body();
  }
}

TEST_F(FramesApiTest, UnknownFrameIsNotFound) {
  for (const char* method : {"GET", "POST"}) {
    for (const char* suffix : {"", "/verify"}) {
      // Leaves only GET of the frame and POST of its verify, the two routes that look a frame up
      // by id.
      if (std::string(method) == "GET" && *suffix != '\0') continue;
      if (std::string(method) == "POST" && *suffix == '\0') continue;
      SCOPED_TRACE(std::string(method) + suffix);
      // %0A puts a newline into the id; base::Quote writes it as \n inside quotes, and the JSON
      // writer escapes that backslash again.
      Response reply = node_->Serve(method, std::string("/api/frames/a%0Ab") + suffix);
      EXPECT_EQ(reply.status(), 404);
      EXPECT_EQ(reply.body(), "{\"error\":\"no frame \\\"a\\\\nb\\\"\"}\n");
    }
  }
  Response reply = node_->Serve("GET", "/api/frames/x");
  EXPECT_EQ(reply.body(), "{\"error\":\"no frame \\\"x\\\"\"}\n");
}

TEST_F(FramesApiTest, MarkReadAndMarkAllRead) {
  const PeerKey key = PeerKey::Generate();
  for (const char* id : {"f-1", "f-2", "f-3"}) {
    node_->AddReceived(id, "peer-b:8443", key.Sign(PingMessage()), PingMessage());
  }
  struct Step {
    const char* target;
    const char* want;
  };
  // Marking f-1 changes it once, and repeating changes nothing. An unknown id answers changed
  // false rather than 404. Mark-all reports the two frames still unread, and 0 once none is left.
  const Step steps[] = {
      {"/api/frames/f-1/read", "{\"changed\":true,\"unread\":2}\n"},
      {"/api/frames/f-1/read", "{\"changed\":false,\"unread\":2}\n"},
      {"/api/frames/nothing/read", "{\"changed\":false,\"unread\":2}\n"},
      {"/api/frames/read", "{\"changed\":2,\"unread\":0}\n"},
      {"/api/frames/read", "{\"changed\":0,\"unread\":0}\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.target);
    Response reply = node_->Serve("POST", step.target);
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body(), step.want);
  }
}

TEST_F(FramesApiTest, VerifyOutcomes) {
  const PeerKey signer = PeerKey::Generate();
  const PeerKey other = PeerKey::Generate();
  node_->AddReceived("in", "peer-b:8443", signer.Sign(PingMessage()), PingMessage());
  node_->AddSent("out", "peer-b:8443");
  const std::string own_kid = node_->identity.kid;

  struct Case {
    const char* name;
    // Each case saves peer-b with this key before the request, so a case cannot inherit an earlier
    // case's key.
    std::string stored_key;  // of peer-b, saved before the check; empty: none
    const char* id;
    std::string body;
    std::string want;
  };
  const std::string signer_kid = "\"kid\":\"" + signer.kid + "\"";
  // A missing body, one that is not JSON, or a key of only spaces all make givenKey return empty
  // text, so verify judges by the stored key and supplies the reason fields. A given key is
  // trimmed and always overrides the stored one, and that path has no reason fields. A sent frame
  // answers "self" with its own kid, whatever key is given.
  const Case cases[] = {
      {"no key anywhere", "", "in", "",
       "{\"detail\":\"no public key is configured for this peer\"," + signer_kid +
           ",\"reason\":\"never-had-key\",\"reason_detail\":\"no key was ever known for "
           "peer-b:8443\",\"verification\":\"no-key\"}\n"},
      {"body not JSON counts as no key", "", "in", "garbage",
       "{\"detail\":\"no public key is configured for this peer\"," + signer_kid +
           ",\"reason\":\"never-had-key\",\"reason_detail\":\"no key was ever known for "
           "peer-b:8443\",\"verification\":\"no-key\"}\n"},
      {"given key matches", "", "in", verifyBody(signer.pem),
       "{\"detail\":\"the signature matches the given key\"," + signer_kid +
           ",\"verification\":\"valid\"}\n"},
      {"given key does not match", signer.pem, "in", verifyBody("\n" + other.pem + "\n"),
       "{\"detail\":\"the signature does not match the given key\"," + signer_kid +
           ",\"verification\":\"invalid\"}\n"},
      {"stored key matches", signer.pem, "in", verifyBody("  "),
       "{\"detail\":\"the signature matches the stored key\"," + signer_kid +
           ",\"verification\":\"valid\"}\n"},
      {"stored key does not match", other.pem, "in", "",
       "{\"detail\":\"the signature does not match the stored key\"," + signer_kid +
           ",\"reason\":\"previous-key\",\"reason_detail\":\"signed with " + signer.kid +
           ", a key b had before " + other.kid + "\",\"verification\":\"invalid\"}\n"},
      {"sent frame with an unrelated key", "", "out", verifyBody(other.pem),
       "{\"detail\":\"this node signed the frame\",\"kid\":\"" + own_kid +
           "\",\"verification\":\"self\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        node_->peers
            ->Save("", {.name = "b", .address = "peer-b:8443", .public_key_pem = c.stored_key})
            .ok());
    Response reply =
        node_->Serve("POST", std::string("/api/frames/") + c.id + "/verify", c.body);
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body(), c.want);
    // The outcome is stored, whichever key it came from.
    const std::string stored = verification(c.id);
    // Both key paths end in SetVerification, so the verdict in the answer is also the stored one.
    EXPECT_NE(c.want.find("\"verification\":\"" + stored + "\""), std::string::npos) << stored;
  }
}

TEST_F(FramesApiTest, VerifyWithUnusableKeyIsRefusedAndChangesNothing) {
  const PeerKey signer = PeerKey::Generate();
  node_->AddReceived("in", "peer-b:8443", signer.Sign(PingMessage()), PingMessage(), "valid");
  node_->AddSent("out", "peer-b:8443");
  // Has PEM armour around a body that is not a key. ParsePublicKeyPEM fails before the sent check
  // and before any SetVerification, so both frames answer 400 and keep their verdicts.
  const std::string malformed =
      verifyBody("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  for (const char* id : {"in", "out"}) {
    SCOPED_TRACE(id);
    const std::string before = verification(id);
    Response reply =
        node_->Serve("POST", std::string("/api/frames/") + id + "/verify", malformed);
    EXPECT_EQ(reply.status(), 400);
    EXPECT_EQ(reply.body().rfind("{\"error\":\"jws: ", 0), 0u) << reply.body();
    EXPECT_EQ(verification(id), before);
  }
}

TEST_F(FramesApiTest, VerifyOfUnparsableTokenStoresInvalidWithoutKid) {
  // The token does not parse, so handleVerifyFrame answers invalid with the parse error as detail,
  // no kid, and the reason from unparsed; the earlier "no-key" is replaced.
  node_->AddReceived("broken", "peer-b:8443", "not a token", "not a token", "no-key");
  Response reply = node_->Serve("POST", "/api/frames/broken/verify");
  EXPECT_EQ(reply.status(), 200);
  const std::string error = jws::Parse("not a token").status().message();
  EXPECT_EQ(reply.body(), "{\"detail\":\"" + error + "\",\"reason\":\"malformed-token\",\"reason_detail\":\"" +
                              error + "\",\"verification\":\"invalid\"}\n");
  EXPECT_EQ(verification("broken"), "invalid");
  EXPECT_EQ(node_->frames->Get("broken")->verification_reason, "malformed-token");
}

// Frames from a peer follow its key through saves and removal, each change
// announced to subscribers.
TEST_F(FramesApiTest, PeerChangesReverifyReceivedFrames) {
  const PeerKey signer = PeerKey::Generate();
  const PeerKey other = PeerKey::Generate();
  node_->AddReceived("f-1", "peer-b:8443", signer.Sign(PingMessage()), PingMessage());
  node_->AddReceived("f-2", "peer-b:8443", signer.Sign(PingMessage()), PingMessage());
  node_->AddReceived("elsewhere", "peer-c:8443", signer.Sign(PingMessage()), PingMessage());
  node_->AddSent("sent", "peer-b:8443");
  // Subscribing before the steps lets each step's "frame.updated" events be collected after it.
  frames::Subscription subscription = node_->frames->Subscribe();

  struct Step {
    const char* name;
    const char* method;
    const char* target;
    std::string body;
    const char* want;
    const char* reason;
  };
  // Each peer save or removal triggers reverify. peer-c never gets a key, so "elsewhere" stays
  // no-key; the sent frame has no received direction, so reverify never touches it and it stays
  // "self".
  const Step steps[] = {
      {"key saved", "PUT", "/api/peers", PeerBody("b", "peer-b", signer.pem), "valid", ""},
      {"wrong key saved", "PUT", "/api/peers", PeerBody("b", "peer-b", other.pem), "invalid",
       "previous-key"},
      {"key removed", "PUT", "/api/peers", PeerBody("b", "peer-b", ""), "no-key", "key-removed"},
      {"key saved again", "PUT", "/api/peers", PeerBody("b", "peer-b", signer.pem), "valid", ""},
      {"peer removed", "DELETE", "/api/peers/b", "", "no-key", "never-had-key"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Response reply = node_->Serve(step.method, step.target, step.body);
    ASSERT_EQ(reply.status(), 200) << reply.body();
    EXPECT_EQ(verification("f-1"), step.want);
    EXPECT_EQ(verification("f-2"), step.want);
    EXPECT_EQ(verification("elsewhere"), "no-key");
    EXPECT_EQ(verification("sent"), "self");
    EXPECT_EQ(node_->frames->Get("f-1")->verification_reason, step.reason);
    // One "frame.updated" per changed frame of peer-b, newest first. The
    // frame from elsewhere keeps its verdict; only the first check gives it
    // its reason, as the test added it without one.
    std::vector<std::string> updated;
    // Drains events until none arrives for 200 ms, so every update from this step is counted
    // before the next one starts.
    while (std::optional<frames::Event> event = subscription.events->Next(std::chrono::milliseconds(200))) {
      EXPECT_EQ(event->type, frames::kEventUpdated);
      if (event->frame.id == "elsewhere") continue;
      EXPECT_EQ(event->frame.verification, step.want);
      updated.push_back(event->frame.id);
    }
    // Only frames whose verdict, reason or detail changed are written, and so announced; both of
    // peer-b's frames change at each step.
    EXPECT_EQ(updated, (std::vector<std::string>{"f-2", "f-1"}));
  }
  subscription.cancel();
}

// Checking signatures takes about a millisecond each; frames arriving while
// a peer change re-checks thousands of them must not wait for all of them.
TEST_F(FramesApiTest, FramesArriveWhileReverifyChecksSignatures) {
  const PeerKey signer = PeerKey::Generate();
  const std::string token = signer.Sign(PingMessage());
  // Enough signature checks that a reverify run takes long enough to measure adds against.
  constexpr int kReceived = 1500;
  for (int i = 0; i < kReceived; ++i) {
    node_->AddReceived("r-" + std::to_string(i), "peer-b:8443", token, PingMessage());
  }

  using Clock = std::chrono::steady_clock;
  std::atomic<bool> saved{false};
  Clock::duration reverify_took{};
  // The save triggers reverify and returns only after it ends, so its duration bounds the
  // reverification.
  std::thread saver([&] {
    const Clock::time_point start = Clock::now();
    Response reply = node_->Serve("PUT", "/api/peers", PeerBody("b", "peer-b", signer.pem));
    reverify_took = Clock::now() - start;
    EXPECT_EQ(reply.status(), 200) << reply.body();
    saved = true;
  });
  Clock::duration slowest_add{};
  int added = 0;
  // Adds a sent frame every millisecond until the save returns and records the slowest Add; an Add
  // that waited on the whole run would come close to the save's duration.
  while (!saved) {
    frames::Frame frame;
    frame.id = "s-" + std::to_string(added++);
    frame.direction = frames::kSent;
    frame.peer.address = "peer-c:8443";
    frame.payload = PingMessage();
    const Clock::time_point start = Clock::now();
    node_->frames->Add(std::move(frame));
    slowest_add = std::max(slowest_add, Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  saver.join();

  ASSERT_GT(added, 1);
  // reverify takes the store's lock only to collect ids and to copy one frame at a time, so no Add
  // should take a quarter of the run.
  EXPECT_LT(slowest_add * 4, reverify_took)
      << "slowest Add " << std::chrono::duration<double, std::milli>(slowest_add).count()
      << " ms during a reverify of "
      << std::chrono::duration<double, std::milli>(reverify_took).count() << " ms";
  for (int i = 0; i < kReceived; ++i) {
    ASSERT_EQ(verification("r-" + std::to_string(i)), "valid") << i;
  }
}

// Saves made at once share re-verifications, but none returns before its own
// change shows in the verdicts.
TEST_F(FramesApiTest, ConcurrentSavesEachSeeTheirOwnChange) {
  // Eight peers with twenty frames each, every peer saved from its own thread at once.
  constexpr int kPeers = 8;
  std::vector<PeerKey> keys;
  for (int p = 0; p < kPeers; ++p) {
    keys.push_back(PeerKey::Generate());
    for (int i = 0; i < 20; ++i) {
      node_->AddReceived("p" + std::to_string(p) + "-" + std::to_string(i),
                         "peer-" + std::to_string(p) + ":8443", keys[p].Sign(PingMessage()),
                         PingMessage());
    }
  }
  std::atomic<int> stale{0};
  std::vector<std::thread> savers;
  for (int p = 0; p < kPeers; ++p) {
    // Each thread checks its own peer's frames right after its save returns; a save whose change
    // is shared by a run in progress must still wait for a run that covers it.
    savers.emplace_back([&, p] {
      const std::string name = "peer-" + std::to_string(p);
      Response reply = node_->Serve("PUT", "/api/peers", PeerBody(name, name, keys[p].pem));
      EXPECT_EQ(reply.status(), 200) << reply.body();
      for (int i = 0; i < 20; ++i) {
        if (verification("p" + std::to_string(p) + "-" + std::to_string(i)) != "valid") ++stale;
      }
    });
  }
  for (std::thread& saver : savers) saver.join();
  EXPECT_EQ(stale.load(), 0);
}

TEST_F(FramesApiTest, VerifyWithAnotherKeyHoldsUntilTheNextReverify) {
  const PeerKey signer = PeerKey::Generate();
  const PeerKey other = PeerKey::Generate();
  ASSERT_TRUE(
      node_->peers->Save("", {.name = "b", .address = "peer-b:8443", .public_key_pem = signer.pem})
          .ok());
  node_->AddReceived("in", "peer-b:8443", signer.Sign(PingMessage()), PingMessage(), "valid");

  // A given key overrides the stored one, so the stored verdict turns invalid although the stored
  // key matches.
  node_->Serve("POST", "/api/frames/in/verify", verifyBody(other.pem));
  EXPECT_EQ(verification("in"), "invalid");
  // Any peer save runs reverify over every received frame, which judges by the stored key again
  // and so restores "valid".
  Response saved = node_->Serve("PUT", "/api/peers", PeerBody("unrelated", "peer-z", ""));
  ASSERT_EQ(saved.status(), 200) << saved.body();
  EXPECT_EQ(verification("in"), "valid");
}

TEST_F(FramesApiTest, NewJudgesReplayedFramesByTheKeysKnownNow) {
  const PeerKey signer = PeerKey::Generate();
  node_->AddReceived("in", "peer-b:8443", signer.Sign(PingMessage()), PingMessage(), "no-key");
  node_->AddReceived("broken", "peer-b:8443", "not a token", "x", "no-key");
  node_->AddReceived("empty", "peer-b:8443", "", "", "no-key");
  ASSERT_TRUE(
      node_->peers->Save("", {.name = "b", .address = "peer-b:8443", .public_key_pem = signer.pem})
          .ok());

  // Building a second server over the same configuration re-judges the stored frames by the keys
  // saved now, as the checks below show.
  base::Result<std::unique_ptr<Server>> again = Server::New(node_->server->config());
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_EQ(verification("in"), "valid");
  // The token does not parse, so the verdict comes from unparsed and is invalid.
  EXPECT_EQ(verification("broken"), "invalid");
  // A frame without token text has nothing to judge.
  EXPECT_EQ(verification("empty"), "no-key");
}

}  // namespace
}  // namespace httpapi
