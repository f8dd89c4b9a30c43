// SPDX-License-Identifier: Apache-2.0

#include "httpapi/access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpapi/json_reply.h"

namespace httpapi {
namespace {

TEST(ConsoleAccess, ClientsAllowed) {
  struct Case {
    std::vector<std::string> allowed;
    std::string remote;
    bool allows;
  } cases[] = {
      {{}, "127.0.0.1:5000", true},
      {{}, "127.8.9.10:5000", true},
      {{}, "[::1]:5000", true},
      {{}, "10.0.0.5:5000", false},
      {{}, "[fd00::5]:5000", false},
      {{}, "", false},
      {{"10.0.0.0/8"}, "10.200.1.2:5000", true},
      {{"10.0.0.0/8"}, "11.0.0.1:5000", false},
      {{"192.168.1.7"}, "192.168.1.7:5000", true},
      {{"192.168.1.7"}, "192.168.1.8:5000", false},
      {{"192.168.1.0/25"}, "192.168.1.127:1", true},
      {{"192.168.1.0/25"}, "192.168.1.128:1", false},
      {{"fd00::/8"}, "[fd12::1]:5000", true},
      {{"fd00::/8"}, "10.0.0.5:5000", false},
      {{"0.0.0.0/0"}, "203.0.113.9:1", true},
      {{"10.0.0.0/8", "ANY"}, "203.0.113.9:1", true},
      // IPv4 clients are seen with their IPv4 address: a mapped network
      // stands for the IPv4 one.
      {{"::ffff:192.0.2.0/120"}, "192.0.2.77:1", true},
      {{"::ffff:192.0.2.0/120"}, "192.0.3.1:1", false},
      {{"::ffff:192.0.2.5"}, "192.0.2.5:1", true},
      // A link-local client comes with its interface.
      {{"fe80::/10"}, "[fe80::1%eth0]:5000", true},
      {{"fe80::/10"}, "[fe90::1]:5000", true},
      {{"fe80::/10"}, "[fec0::1%eth0]:5000", false},
      {{"10.0.0.0/08"}, "10.1.2.3:1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.allowed) + " " + c.remote);
    base::Result<ConsoleAccess> access = ConsoleAccess::Parse(c.allowed);
    ASSERT_TRUE(access.ok()) << access.status().message();
    EXPECT_EQ(access->Allows(c.remote), c.allows);
  }
}

// Beyond keeps the entries as written. Once "any" appears anywhere, the whole text becomes "any".
TEST(ConsoleAccess, WhatIsAllowedBeyondLoopback) {
  EXPECT_EQ(ConsoleAccess::Parse({})->Beyond(), "");
  EXPECT_EQ(ConsoleAccess::Parse({"10.0.0.0/8", "fd00::1"})->Beyond(), "10.0.0.0/8, fd00::1");
  EXPECT_EQ(ConsoleAccess::Parse({"10.0.0.0/8", "any"})->Beyond(), "any");
}

// Each entry fails on its own, and the message quotes it. /33 and /129 exceed the address width,
// and "0008" has four digits. A mapped prefix of 95 is below 96, so it leaves no IPv4 prefix. The
// "%eth0" suffix is stripped only from clients in Allows, never from entries.
TEST(ConsoleAccess, EntriesThatAreNoAddress) {
  for (const std::string entry :
       {"example.org", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "::1/129", "10.0.0.0/-1",
        "10.0.0.1/-0", "10.0.0.1/+8", "10.0.0.1/ 8", "10.0.0.1/0008", "::ffff:192.0.2.0/95",
        "fe80::1%eth0", ""}) {
    SCOPED_TRACE(entry);
    base::Result<ConsoleAccess> access = ConsoleAccess::Parse({entry});
    ASSERT_FALSE(access.ok());
    EXPECT_EQ(access.status().message(),
              "\"" + entry + "\" is not an IP address, a network or \"any\"");
  }
}

// A bad entry is refused wherever it stands, "any" before it included.
TEST(ConsoleAccess, EveryEntryIsChecked) {
  // The bad entry stands last in each list, so the message names entries.back(). "ANY" and "any"
  // both count as any, yet checking still goes on past them.
  for (const std::vector<std::string>& entries :
       {std::vector<std::string>{"any", "bogus"}, {"10.0.0.0/8", "any", "10.0.0.1/-0"},
        {"ANY", "any", "example.org"}}) {
    SCOPED_TRACE(::testing::PrintToString(entries));
    base::Result<ConsoleAccess> access = ConsoleAccess::Parse(entries);
    ASSERT_FALSE(access.ok());
    EXPECT_EQ(access.status().message(),
              "\"" + entries.back() + "\" is not an IP address, a network or \"any\"");
  }
}

// The guard is built with the default ConsoleAccess, which allows loopback only. Behind it stands
// a dispatcher whose single route marks `reached` and answers 200 with "{}".
class GuardTest : public ::testing::Test {
 protected:
  // The guarded handler's answer; `reached` tells whether the request got
  // through to the handler behind the guard, `body_read` whether its body
  // would have been read.
  Response call(const std::string& method, const std::string& target,
                const std::string& remote, const std::string& origin = "",
                const std::string& host = "localhost:8443") {
    Request::Parts parts;
    parts.method = method;
    parts.target = target;
    parts.remote_addr = remote;
    parts.headers.Set("Host", host);
    if (!origin.empty()) parts.headers.Set("Origin", origin);
    auto request = Request::Make(std::move(parts));
    EXPECT_TRUE(request.ok());
    // Reset before each call so that a refused request leaves it false rather than keeping the
    // previous case's value.
    reached = false;
    httpserver::Route route = guarded(*request);
    // Read before the handler runs. The tests expect it to be false for every refusal and true for
    // every request that gets through.
    body_read = route.reads_body;
    // The route's handler is run directly. For a refused request it yields the 403 the guard
    // built, and the inner handler never runs.
    return route.handler(*request);
  }

  bool reached = false;
  bool body_read = false;
  httpserver::Dispatcher guarded = GuardAccess(
      [this](Request&) {
        return httpserver::Route{[this](Request&) {
          reached = true;
          Response w;
          writeJSON(w, 200, "{}");
          return w;
        }};
      },
      ConsoleAccess());
};

TEST_F(GuardTest, PeersReachOnlyTheirTwoRoutesFromOutside) {
  struct Case {
    std::string method;
    std::string target;
    bool reached;
  } cases[] = {
      {"POST", "/qarv", true},
      {"GET", "/api/identity", true},
      {"HEAD", "/api/identity", true},
      {"GET", "/", false},
      {"GET", "/api/frames", false},
      {"POST", "/api/send", false},
      {"PUT", "/api/peers", false},
      {"GET", "/qarv", false},
      {"GET", "/api/identity/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response reply = call(c.method, c.target, "203.0.113.9:4000");
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(body_read, c.reached);
    if (!c.reached) {
      EXPECT_EQ(reply.status(), 403);
      EXPECT_EQ(reply.headers().Get("Content-Type"), "application/json; charset=utf-8");
    }
    // From loopback, everything gets through.
    call(c.method, c.target, "127.0.0.1:4000");
    EXPECT_TRUE(reached);
  }
}

// Every call comes from loopback, so only the Origin check decides. Port 9443 and the origin
// "null" differ from the Host-derived origin. Case does not matter since both sides are
// lowercased. GET and /qarv fall outside the method and path checks.
TEST_F(GuardTest, CrossSiteChangesAreRefused) {
  struct Case {
    std::string method;
    std::string target;
    std::string origin;
    bool reached;
  } cases[] = {
      {"POST", "/api/send", "https://evil.example", false},
      {"PUT", "/api/peers", "https://localhost:9443", false},
      {"DELETE", "/api/peers/b", "null", false},
      {"POST", "/api/send", "https://localhost:8443", true},
      {"POST", "/api/send", "https://LOCALHOST:8443", true},
      {"POST", "/api/send", "", true},  // no Origin: a script or a peer
      {"GET", "/api/frames", "https://evil.example", true},
      {"POST", "/qarv", "https://evil.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " from " + c.origin);
    Response reply = call(c.method, c.target, "127.0.0.1:4000", c.origin);
    EXPECT_EQ(reached, c.reached);
    if (!c.reached) {
      EXPECT_EQ(reply.status(), 403);
      // The origin appears quoted inside the JSON error text, so its quotes are escaped, and the
      // body ends with a newline.
      EXPECT_EQ(reply.body(), "{\"error\":\"cross-site request refused: origin \\\"" + c.origin +
                                  "\\\" is not this node's console\"}\n");
    }
  }
}

}  // namespace
}  // namespace httpapi
