// SPDX-License-Identifier: Apache-2.0

#include "nodeapp/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodeapp/internal.h"

namespace nodeapp {
namespace {

// The usage text with the entry's defaults, help texts word for word.
const char kEntryUsage[] =
    "Usage: qarvnode [options]\n"
    "  --port int             port to listen on (default 8443)\n"
    "  --data-dir string      directory for the key, certificate, frame log and peer list "
    "(default: qarv-node-data/ beside the binary)\n"
    "  --advertise string     host:port peers should reply to (default: localhost:<port>)\n"
    "  --node-type string     this node's QARV module type, three uppercase letters "
    "(default: CSU, or the stored value)\n"
    "  --node-id string       this node's QARV id (default: derived from the key, or the stored "
    "value)\n"
    "  --peer string          default peer host:port, prefilled in the browser "
    "(default: localhost:<port>, this node itself)\n"
    "  --log-tail int         number of frames to replay from the log at startup (default 500)\n"
    "  --insecure-peers       accept peers' self-signed certificates (default true)\n"
    "  --hosts string         extra certificate host names or IPs, comma separated\n"
    "  --print-identity       create or load the identity, print it and exit\n"
    "  --allow-api string     clients besides loopback that may use the console and API: IP "
    "addresses or networks such as 10.0.0.0/8, comma separated, or \"any\"\n"
    "  --scenario string      run the scenarios in this JSON file once the node is up, then "
    "exit: 0 when every step passed, 1 when one did not, 2 when a file cannot be used "
    "(repeatable, or comma separated)\n"
    "  --junit string         write a JUnit XML report of the scenario run to this file\n"
    "  --frame-memory int     MiB of memory for frames (tokens, payloads and the rest); beyond "
    "it the oldest leave memory and stay in the frame log (default 256)\n";

// One parse's result together with all text sent to the output callback.
struct Parsed {
  base::Result<Options> options;
  std::string output;
};

// Runs parseOptions with the entry's settings (qarvnode, port 8443, qarv-node-data), collecting
// every output text. add_flags defaults to none.
Parsed parse(const std::vector<std::string>& args, const AddFlags& add_flags = nullptr) {
  std::string output;
  base::Result<Options> options =
      parseOptions(args,
                   {.name = "qarvnode",
                    .default_port = 8443,
                    .data_dir_name = "qarv-node-data",
                    .add_flags = add_flags},
                   [&output](std::string_view text) { output += text; });
  return {std::move(options), std::move(output)};
}

// Flattens the checked fields into one line for comparison; booleans print as 1 or 0 through
// to_string.
std::string describe(const Options& o) {
  return "port=" + std::to_string(o.port) + " data_dir=" + o.data_dir +
         " advertise=" + o.advertise + " node_type=" + o.node_type + " node_id=" + o.node_id +
         " peer=" + o.peer + " log_tail=" + std::to_string(o.log_tail) +
         " insecure_peers=" + std::to_string(o.insecure_peers) + " hosts=" + o.hosts +
         " print_identity=" + std::to_string(o.print_identity);
}

// "port=8443" is 9 characters long, so kDefaults.substr(9) is everything after the port. Rows that
// change only the port use it.
const std::string kDefaults =
    "port=8443 data_dir= advertise= node_type= node_id= peer= log_tail=500 insecure_peers=1 "
    "hosts= print_identity=0";

TEST(ParseOptionsTest, AcceptedCommandLines) {
  struct Row {
    std::vector<std::string> args;
    std::string options;  // describe() of the result
  };
  // "-port=0x24bb" reads as 2*4096 + 4*256 + 11*16 + 11 = 9403. "+1_000" reads as 1000.
  const std::vector<Row> rows = {
      {{}, kDefaults},
      {{"--port", "9443"}, "port=9443" + kDefaults.substr(9)},
      {{"-port", "9443"}, "port=9443" + kDefaults.substr(9)},
      {{"--port=9443"}, "port=9443" + kDefaults.substr(9)},
      {{"-port=0x24bb"}, "port=9403" + kDefaults.substr(9)},
      {{"--port", "+1_000"}, "port=1000" + kDefaults.substr(9)},
      {{"--data-dir", "my dir", "--advertise=host:1", "-node-type", "TMH", "--node-id=P:X=Y",
        "--peer", "", "--log-tail", "-5", "--hosts=a, b", "--print-identity"},
       "port=8443 data_dir=my dir advertise=host:1 node_type=TMH node_id=P:X=Y peer= "
       "log_tail=-5 insecure_peers=1 hosts=a, b print_identity=1"},
      {{"--insecure-peers=false"},
       "port=8443 data_dir= advertise= node_type= node_id= peer= log_tail=500 "
       "insecure_peers=0 hosts= print_identity=0"},
      {{"--print-identity=true", "--insecure-peers=0"},
       "port=8443 data_dir= advertise= node_type= node_id= peer= log_tail=500 "
       "insecure_peers=0 hosts= print_identity=1"},
      // A boolean takes no next word: "false" is the first non-option.
      {{"--insecure-peers", "false", "--port", "1"}, kDefaults},
      {{"--port", "1", "serve", "--port", "2"}, "port=1" + kDefaults.substr(9)},
      {{"--", "--port", "1"}, kDefaults},
      {{"-", "--port", "1"}, kDefaults},
      // The value of a non-boolean is the next word, even one with dashes.
      {{"--node-id", "--port"},
       "port=8443 data_dir= advertise= node_type= node_id=--port peer= log_tail=500 "
       "insecure_peers=1 hosts= print_identity=0"},
      {{"--port", "1", "--port", "2"}, "port=2" + kDefaults.substr(9)},
      {{"--port=-1"}, "port=-1" + kDefaults.substr(9)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Parsed parsed = parse(row.args);
    ASSERT_TRUE(parsed.options.ok()) << parsed.options.status().message();
    EXPECT_EQ(describe(*parsed.options), row.options);
    // A successful parse writes nothing.
    EXPECT_EQ(parsed.output, "");
  }
}

TEST(ParseOptionsTest, ScenariosAddUpAcrossUsesAndCommas) {
  // The test expects the value "b.json, c.json," to give trimmed names with the empty last piece
  // dropped, while the separate value "d e.json" keeps its inner space.
  Parsed parsed = parse({"--scenario", "a.json", "--junit=out.xml", "--scenario=b.json, c.json,",
                         "-scenario", "d e.json"});
  ASSERT_TRUE(parsed.options.ok()) << parsed.options.status().message();
  EXPECT_EQ(parsed.options->scenarios,
            (std::vector<std::string>{"a.json", "b.json", "c.json", "d e.json"}));
  EXPECT_EQ(parsed.options->junit, "out.xml");
  EXPECT_TRUE(parse({}).options->scenarios.empty());
}

TEST(ParseOptionsTest, RefusedCommandLinesPrintMessageAndUsage) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  // Parsing stops at the first error, so "--port 1" after "-bogus=1" is never read. "1__0" fails
  // the underscore check. Twenty nines exceed even uint64, which sets the overflow flag and gives
  // "value out of range".
  const std::vector<Row> rows = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1", "--port", "1"}, "flag provided but not defined: -bogus"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"--port", "abc"}, R"(invalid value "abc" for flag -port: parse error)"},
      {{"--port="}, R"(invalid value "" for flag -port: parse error)"},
      {{"--port", "1__0"}, R"(invalid value "1__0" for flag -port: parse error)"},
      {{"--port", "99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -port: value out of range)"},
      {{"--insecure-peers=no"}, R"(invalid boolean value "no" for -insecure-peers: parse error)"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Parsed parsed = parse(row.args);
    ASSERT_FALSE(parsed.options.ok());
    EXPECT_EQ(parsed.options.status().message(), row.error);
    // A refusal prints the message, a newline, then the whole entry usage.
    EXPECT_EQ(parsed.output, row.error + "\n" + kEntryUsage);
  }
}

TEST(ParseOptionsTest, HelpRequestPrintsUsageAlone) {
  // Options already parsed do not matter: the help word still ends parsing with kErrHelp, with one
  // or two dashes.
  for (const char* word : {"-h", "--h", "-help", "--help"}) {
    SCOPED_TRACE(word);
    Parsed parsed = parse({"--port", "1", word});
    ASSERT_FALSE(parsed.options.ok());
    EXPECT_TRUE(parsed.options.status().Is(kErrHelp));
    EXPECT_EQ(parsed.options.status().message(), "flag: help requested");
    EXPECT_EQ(parsed.output, kEntryUsage);
  }
}

// The help texts change with the settings: no data_dir_name gives "beside the binary", and a set
// default_peer replaces "localhost:<port>".
TEST(ParseOptionsTest, HelpTextsFollowTheDefaults) {
  std::string output;
  base::Result<Options> options =
      parseOptions({"-h"},
                   {.name = "othernode",
                    .default_port = 9000,
                    .default_peer = "peer.example:9000",
                    .default_node_type = "TMH"},
                   [&output](std::string_view text) { output += text; });
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(output.substr(0, output.find('\n')), "Usage: othernode [options]");
  for (const char* line : {
           "  --port int             port to listen on (default 9000)\n",
           "  --data-dir string      directory for the key, certificate, frame log and peer list "
           "(default: beside the binary)\n",
           "  --node-type string     this node's QARV module type, three uppercase letters "
           "(default: TMH, or the stored value)\n",
           "  --peer string          default peer host:port, prefilled in the browser "
           "(default: peer.example:9000)\n",
       }) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\nin\n" << output;
  }
}

TEST(ParseOptionsTest, AddedOptionsAreParsedWithTheOthers) {
  std::string extra;
  bool verbose = false;
  // Options added through add_flags are defined on the same FlagSet as the entry's own, so they
  // parse and print together.
  const AddFlags add = [&](FlagSet& flags) {
    flags.String("responder-name", &extra, "auto", "name of the automatic responder");
    flags.Bool("verbose", &verbose, false, "say more");
  };
  Parsed parsed = parse({"--responder-name=bot", "-verbose", "--port", "7"}, add);
  ASSERT_TRUE(parsed.options.ok()) << parsed.options.status().message();
  EXPECT_EQ(extra, "bot");
  EXPECT_TRUE(verbose);
  EXPECT_EQ(parsed.options->port, 7);

  parsed = parse({"-h"}, add);
  // "--responder-name string" is 23 characters and now the widest heading. Its help therefore
  // starts 23 + 5 - 23 = 5 spaces after it, and every other line's padding grows to match.
  EXPECT_NE(parsed.output.find(
                "  --responder-name string     name of the automatic responder (default \"auto\")\n"),
            std::string::npos)
      << parsed.output;
}

TEST(FlagSetTest, ManualEntriesPrintHelpTextsLiterally) {
  struct Row {
    std::string help;
    std::string roff;  // the line after the entry's tag
  };
  // roff reads a leading "." or "'" as a request and "\" as an escape; a
  // dash that begins a word is an option or a negative number, which a man
  // page writes as a minus sign so that it can be copied and typed.
  const std::vector<Row> rows = {
      {"port to listen on", "port to listen on"},
      {".hidden line", "\\&.hidden line"},
      {"'quoted line", "\\&'quoted line"},
      {"a \\d+ pattern", "a \\ed+ pattern"},
      {"needs --scenario (or -x), not -1", "needs \\-\\-scenario (or \\-x), not \\-1"},
      {"see --data-dir", "see \\-\\-data\\-dir"},
      {"self-signed and host-name", "self-signed and host-name"},
      {"two\nlines", "two lines"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.help);
    std::string text;
    // The output callback may be null here because ManualEntries never calls it.
    FlagSet flags("prog", nullptr);
    flags.String("option", &text, "", row.help);
    EXPECT_EQ(flags.ManualEntries(), ".TP\n\\fB\\-\\-option\\fR \\fIstring\\fR\n" + row.roff + "\n");
  }
}

TEST(FlagSetTest, ManualEntriesShowTypesAndDefaultsAsUsageDoes) {
  int64_t number = 0;
  bool on = false;
  bool off = false;
  std::string text;
  std::vector<std::string> list;
  FlagSet flags("prog", nullptr);
  // The default -3 follows a space, so its dash starts a word and becomes \-3.
  flags.Int("count", &number, -3, "how many");
  flags.Bool("on", &on, true, "switched on");
  flags.Bool("off", &off, false, "switched off");
  // The C++ literal is a\b. Quote writes it as "a\\b", and roff escapes each backslash as \e,
  // giving "a\e\eb".
  flags.String("name", &text, "a\\b", "a name");
  flags.StringList("item", &list, "an item");
  EXPECT_EQ(flags.ManualEntries(),
            ".TP\n\\fB\\-\\-count\\fR \\fIint\\fR\nhow many (default \\-3)\n"
            ".TP\n\\fB\\-\\-on\\fR\nswitched on (default true)\n"
            ".TP\n\\fB\\-\\-off\\fR\nswitched off\n"
            ".TP\n\\fB\\-\\-name\\fR \\fIstring\\fR\na name (default \"a\\e\\eb\")\n"
            ".TP\n\\fB\\-\\-item\\fR \\fIstring\\fR\nan item\n");
}

// For each option line of the usage text, builds the roff tag and requires it in the manual after
// the previous one, so both the set of options and their order must match.
TEST(ManualOptionsTest, ListsEveryOptionOfTheUsageTextInItsOrder) {
  const std::string manual = ManualOptions(
      {.name = "qarvnode", .default_port = 8443, .data_dir_name = "qarv-node-data"});
  const std::string usage = kEntryUsage;
  size_t searched_from = 0;
  for (size_t line = usage.find("\n  --"); line != std::string::npos;
       line = usage.find("\n  --", line + 1)) {
    // line + 3 skips "\n  " so that the name starts at its "--".
    const size_t name_end = usage.find(' ', line + 3);
    const std::string name = usage.substr(line + 3, name_end - line - 3);
    SCOPED_TRACE(name);
    std::string tag;  // every dash of the name a minus sign
    for (char c : name) tag += c == '-' ? std::string("\\-") : std::string(1, c);
    const size_t entry = manual.find(".TP\n\\fB" + tag + "\\fR", searched_from);
    ASSERT_NE(entry, std::string::npos) << manual;
    // Searching on from just after the last match is what enforces the order.
    searched_from = entry + 1;
  }
  // Options added by a caller are listed too.
  std::string extra;
  const std::string added =
      ManualOptions({.name = "othernode", .default_port = 9000, .add_flags = [&](FlagSet& flags) {
                       flags.String("responder-name", &extra, "auto",
                                    "name of the automatic responder");
                     }});
  EXPECT_NE(added.find(".TP\n\\fB\\-\\-responder\\-name\\fR \\fIstring\\fR\n"
                       "name of the automatic responder (default \"auto\")\n"),
            std::string::npos)
      << added;
  EXPECT_NE(added.find("port to listen on (default 9000)"), std::string::npos) << added;
}

// "010" is octal 8 because of the leading 0. "4294967297" is 2^32 + 1.
TEST(ParseIntTest, BasesSignsAndLimits) {
  struct Row {
    std::string text;
    int64_t value;
    std::string error;  // "" when it parses
  };
  // "08" fails because 8 is not octal, "1e3" because e (14) is not a decimal digit, " 1" because a
  // space has digit value 99, and "0b102" because 2 is not a binary digit.
  const std::vector<Row> rows = {
      {"0", 0, ""},
      {"8443", 8443, ""},
      {"-1", -1, ""},
      {"+65535", 65535, ""},
      {"010", 8, ""},
      {"0o17", 15, ""},
      {"0x1F", 31, ""},
      {"0B101", 5, ""},
      {"0x_ff", 255, ""},
      {"1_000_000", 1000000, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"4294967297", 4294967297, ""},  // would wrap to 1 in 32 bits
      {"", 0, "parse error"},
      {"-", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"08", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {" 1", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"0b102", 0, "parse error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    base::Result<int64_t> parsed = ParseInt(row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.status().message();
      EXPECT_EQ(*parsed, row.value);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.status().message(), row.error);
    }
  }
}

}  // namespace
}  // namespace nodeapp
