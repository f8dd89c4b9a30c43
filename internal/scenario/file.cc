// Reading scenario files. The checks below follow schema/scenario.json
// member for member; testdata/cases.json holds files that this reader and a
// JSON Schema validator must judge alike.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <set>

#include "base/files.h"
#include "base/quote.h"
#include "catalog/catalog.h"
#include "embedded/ScenarioSchema.h"
#include "records/records.h"
#include "scenario/internal.h"

namespace scenario {

namespace {

using base::JsonTree;

constexpr std::string_view kStepKinds[] = {"send", "expect_response", "await_request", "reply",
                                           "wait"};
constexpr int64_t kMaxMs = 3600000;

std::string describe(const JsonTree& value) {
  switch (value.type()) {
    case JsonTree::value_t::object: return "an object";
    case JsonTree::value_t::array: return "an array";
    case JsonTree::value_t::string: return "the string " + base::QuoteJson(value.get<std::string>());
    case JsonTree::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case JsonTree::value_t::null: return "null";
    default: return "the number " + base::JsonTreeText(value);
  }
}

std::string escapeSegment(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string child(const std::string& pointer, std::string_view key) {
  return pointer + "/" + escapeSegment(key);
}
std::string child(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

bool isVariableName(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool isSchemaName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
         });
}

// Collects every fault of one file, each with the JSON Pointer of where it
// is, so that a person fixes them all in one go.
class Checker {
 public:
  explicit Checker(std::string path) : path_(std::move(path)) {}

  void Fault(const std::string& pointer, const std::string& what) {
    // A fault of the whole file (not JSON, not an object) has no pointer to
    // show: "" would read as nothing, and "/" names a member.
    faults_.push_back(path_ + ": " + (pointer.empty() ? "" : pointer + ": ") + what);
  }
  bool Clean() const { return faults_.empty(); }
  base::Status Status() const {
    std::string message;
    for (const std::string& fault : faults_) message += (message.empty() ? "" : "\n") + fault;
    return base::Status::Of(kErrUnusable).WithMessage(message);
  }

  // An object whose members are all among `known`; false (with a fault)
  // when `value` is no object.
  bool Object(const JsonTree& value, const std::string& pointer,
              std::initializer_list<std::string_view> known) {
    if (!value.is_object()) {
      Fault(pointer, "must be an object, not " + describe(value));
      return false;
    }
    for (const auto& [key, member] : value.items()) {
      if (std::find(known.begin(), known.end(), key) != known.end()) continue;
      std::string names;
      for (std::string_view name : known) names += (names.empty() ? "" : ", ") + std::string(name);
      Fault(child(pointer, key), "unknown member (known here: " + names + ")");
    }
    return true;
  }

  // The member `key` of `object`, or null; a fault when it is required.
  const JsonTree* Member(const JsonTree& object, const std::string& pointer, std::string_view key,
                         bool required = false) {
    const auto found = object.find(std::string(key));
    if (found != object.end()) return &*found;
    if (required) Fault(child(pointer, key), "missing; it is required");
    return nullptr;
  }

  std::optional<std::string> Text(const JsonTree& object, const std::string& pointer,
                                  std::string_view key, bool required = false) {
    const JsonTree* value = Member(object, pointer, key, required);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
      Fault(child(pointer, key), "must be a non-empty string, not " + describe(*value));
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  std::optional<int64_t> Milliseconds(const JsonTree& object, const std::string& pointer,
                                      std::string_view key, int64_t minimum,
                                      bool required = false) {
    const JsonTree* value = Member(object, pointer, key, required);
    if (value == nullptr) return std::nullopt;
    // Range first: a double beyond int64_t must not be converted to one.
    const double number = value->is_number() ? value->get<double>() : -1;
    if (number < double(minimum) || number > double(kMaxMs) || number != std::floor(number)) {
      Fault(child(pointer, key), "must be a whole number of milliseconds from " +
                                     std::to_string(minimum) + " to " + std::to_string(kMaxMs) +
                                     ", not " + describe(*value));
      return std::nullopt;
    }
    return static_cast<int64_t>(number);
  }

  std::string Enum(const JsonTree& object, const std::string& pointer, std::string_view key,
                   std::initializer_list<std::string_view> values) {
    const JsonTree* value = Member(object, pointer, key);
    if (value == nullptr) return "";
    if (value->is_string()) {
      for (std::string_view allowed : values) {
        if (value->get_ref<const std::string&>() == allowed) return std::string(allowed);
      }
    }
    std::string names;
    for (std::string_view name : values) names += (names.empty() ? "" : ", ") + std::string(name);
    Fault(child(pointer, key), "must be one of " + names + ", not " + describe(*value));
    return "";
  }

  std::string Pointer(const JsonTree& value, const std::string& pointer, bool allow_root = true) {
    if (!value.is_string() || !base::IsJsonPointer(value.get_ref<const std::string&>()) ||
        (!allow_root && value.get_ref<const std::string&>().empty())) {
      Fault(pointer, std::string("must be a JSON Pointer such as \"/head/record_type\"") +
                         (allow_root ? "" : " (not the whole message)") + ", not " +
                         describe(value));
      return "";
    }
    return value.get<std::string>();
  }

  Assignments Set(const JsonTree& object, const std::string& pointer) {
    Assignments set;
    const JsonTree* value = Member(object, pointer, "set");
    if (value == nullptr) return set;
    const std::string at = child(pointer, "set");
    if (!value->is_object()) {
      Fault(at, "must be an object of JSON Pointer and value, not " + describe(*value));
      return set;
    }
    for (const auto& [key, member] : value->items()) {
      if (key.empty() || !base::IsJsonPointer(key)) {
        Fault(child(at, key), "the name must be a JSON Pointer such as \"/head/record_pagination\"");
        continue;
      }
      set.emplace_back(key, member);
    }
    return set;
  }

  Expectations Expect(const JsonTree& object, const std::string& pointer) {
    Expectations expect;
    expect.signature = Enum(object, pointer, "signature", {"valid", "invalid", "no-key"});
    expect.conformance = Enum(object, pointer, "conformance",
                              {"conformant", "nonconformant", "unknown-schema", "not-json"});
    if (const JsonTree* checks = Member(object, pointer, "checks")) {
      const std::string at = child(pointer, "checks");
      if (!checks->is_array()) {
        Fault(at, "must be an array of checks, not " + describe(*checks));
      } else {
        for (size_t i = 0; i < checks->size(); ++i) {
          if (std::optional<scenario::Check> check = ReadCheck(checks->at(i), child(at, i))) {
            expect.checks.push_back(std::move(*check));
          }
        }
      }
    }
    if (const JsonTree* capture = Member(object, pointer, "capture")) {
      const std::string at = child(pointer, "capture");
      if (!capture->is_object()) {
        Fault(at, "must be an object of variable name and JSON Pointer, not " + describe(*capture));
      } else {
        for (const auto& [name, target] : capture->items()) {
          if (!isVariableName(name)) {
            Fault(child(at, name), "is not a variable name (letters, digits and _, not first a digit)");
            continue;
          }
          if (target.is_string() && base::IsJsonPointer(target.get_ref<const std::string&>())) {
            expect.captures.emplace_back(name, target.get<std::string>());
          } else {
            Pointer(target, child(at, name));  // reports the fault
          }
        }
      }
    }
    return expect;
  }

  std::optional<scenario::Check> ReadCheck(const JsonTree& value, const std::string& pointer) {
    if (!Object(value, pointer, {"pointer", "equals", "matches", "exists"})) return std::nullopt;
    scenario::Check check;
    const JsonTree* target = Member(value, pointer, "pointer", true);
    if (target != nullptr) check.pointer = Pointer(*target, child(pointer, "pointer"));
    int kinds = 0;
    if (const JsonTree* equals = Member(value, pointer, "equals")) {
      check.equals = *equals;
      ++kinds;
    }
    if (const JsonTree* matches = Member(value, pointer, "matches")) {
      ++kinds;
      if (!matches->is_string()) {
        Fault(child(pointer, "matches"), "must be a regular expression in a string, not " + describe(*matches));
      } else {
        check.matches_source = matches->get<std::string>();
        base::Result<std::shared_ptr<const Pattern>> pattern = Pattern::Compile(check.matches_source);
        if (pattern.ok()) {
          check.matches = *pattern;
        } else {
          Fault(child(pointer, "matches"), "is not a regular expression: " + pattern.status().message());
        }
      }
    }
    if (const JsonTree* exists = Member(value, pointer, "exists")) {
      ++kinds;
      if (exists->is_boolean()) {
        check.exists = exists->get<bool>();
      } else {
        Fault(child(pointer, "exists"), "must be true or false, not " + describe(*exists));
      }
    }
    if (kinds != 1) Fault(pointer, "needs exactly one of equals, matches, exists");
    return check;
  }

  std::optional<Step> ReadStep(const JsonTree& value, const std::string& pointer, size_t index,
                               int64_t default_timeout) {
    if (!Object(value, pointer, {"name", "send", "expect_response", "await_request", "reply", "wait"})) {
      return std::nullopt;
    }
    std::vector<std::string_view> kinds;
    for (std::string_view kind : kStepKinds) {
      if (value.contains(std::string(kind))) kinds.push_back(kind);
    }
    if (kinds.size() != 1) {
      Fault(pointer, "needs exactly one of send, expect_response, await_request, reply, wait" +
                         std::string(kinds.empty() ? "" : " (it has " + std::to_string(kinds.size()) + ")"));
      return std::nullopt;
    }
    const std::optional<std::string> name = Text(value, pointer, "name");
    const std::string_view kind = kinds.front();
    const std::string at = child(pointer, kind);
    const JsonTree& body = value[std::string(kind)];
    Step step;
    step.pointer = pointer;
    std::string what;
    if (kind == "send") {
      if (!Object(body, at, {"peer", "message", "example", "record", "set"})) return std::nullopt;
      Send send;
      send.peer = Text(body, at, "peer").value_or("");
      int sources = 0;
      if (const JsonTree* message = Member(body, at, "message")) {
        ++sources;
        if (!message->is_object()) {
          Fault(child(at, "message"), "must be a JSON object, not " + describe(*message));
        }
        send.message = *message;
        const JsonTree* type = base::FindJsonPointer(*message, "/head/record_type");
        const JsonTree* direction = base::FindJsonPointer(*message, "/head/record_direction");
        what = type != nullptr && type->is_string() ? type->get<std::string>() : "message";
        if (direction != nullptr && direction->is_string()) what += " " + direction->get<std::string>();
      }
      if (const JsonTree* example = Member(body, at, "example")) {
        ++sources;
        const std::string ex = child(at, "example");
        if (Object(*example, ex, {"schema", "variant"})) {
          send.example_schema = Text(*example, ex, "schema", true).value_or("");
          if (!send.example_schema.empty() && !isSchemaName(send.example_schema)) {
            Fault(child(ex, "schema"), "is not a schema name (letters, digits and _)");
          }
          send.example_variant = Text(*example, ex, "variant").value_or(std::string(catalog::kDefaultVariant));
          if (!send.example_variant.starts_with("example")) {
            Fault(child(ex, "variant"), "must begin with \"example\"");
          }
          what = send.example_schema + "[" + send.example_variant + "]";
        }
      }
      if (const JsonTree* record = Member(body, at, "record")) {
        ++sources;
        const std::string rec = child(at, "record");
        if (Object(*record, rec, {"schema", "name"})) {
          send.record_schema = Text(*record, rec, "schema", true).value_or("");
          if (!send.record_schema.empty() && !isSchemaName(send.record_schema)) {
            Fault(child(rec, "schema"), "is not a schema name (letters, digits and _)");
          }
          send.record_name = Text(*record, rec, "name", true).value_or("");
          what = "record " + send.record_schema + "/" + send.record_name;
        }
      }
      if (sources != 1) Fault(at, "needs exactly one of message, example, record");
      send.set = Set(body, at);
      step.action = std::move(send);
    } else if (kind == "expect_response") {
      if (!Object(body, at, {"timeout_ms", "signature", "conformance", "checks", "capture"})) {
        return std::nullopt;
      }
      ExpectResponse expect;
      expect.timeout_ms = Milliseconds(body, at, "timeout_ms", 1).value_or(default_timeout);
      expect.expect = Expect(body, at);
      step.action = std::move(expect);
    } else if (kind == "await_request") {
      if (!Object(body, at, {"record_type", "from", "timeout_ms", "signature", "conformance",
                             "checks", "capture"})) {
        return std::nullopt;
      }
      AwaitRequest await;
      await.record_type = Text(body, at, "record_type", true).value_or("");
      await.from = Text(body, at, "from").value_or("");
      await.timeout_ms = Milliseconds(body, at, "timeout_ms", 1).value_or(default_timeout);
      await.expect = Expect(body, at);
      what = await.record_type;
      step.action = std::move(await);
    } else if (kind == "reply") {
      if (!Object(body, at, {"peer", "variant", "record", "set"})) return std::nullopt;
      Reply reply;
      reply.peer = Text(body, at, "peer").value_or("");
      reply.variant = Text(body, at, "variant").value_or(std::string(catalog::kDefaultVariant));
      if (!reply.variant.starts_with("example")) Fault(child(at, "variant"), "must begin with \"example\"");
      if (const JsonTree* record = Member(body, at, "record")) {
        if (!record->is_object()) {
          Fault(child(at, "record"), "must be an object of the record's members, not " + describe(*record));
        }
        reply.record = *record;
      }
      reply.set = Set(body, at);
      step.action = std::move(reply);
    } else {
      if (!Object(body, at, {"ms"})) return std::nullopt;
      Wait wait;
      wait.ms = Milliseconds(body, at, "ms", 0, true).value_or(0);
      what = std::to_string(wait.ms) + " ms";
      step.action = wait;
    }
    step.label = std::to_string(index + 1) + " " +
                 (name ? *name : std::string(kind) + (what.empty() ? "" : " " + what));
    return step;
  }

  // What the schema cannot say: each expect_response after a send, each
  // reply after an await_request, and every placeholder naming something
  // known by its step (a built-in, a starting variable, or a variable an
  // earlier step captures).
  void Order(const Scenario& scenario) {
    std::set<std::string, std::less<>> known;
    for (const auto& [name, value] : scenario.variables.items()) known.insert(name);
    bool sent = false;
    bool awaited = false;
    const auto placeholders = [&](const JsonTree& tree, const std::string& pointer) {
      const base::Status status = ForEachPlaceholder(tree, [&](std::string_view name) {
        if (IsBuiltinPlaceholder(name) || known.contains(name)) return base::Status::Ok();
        return base::Status::Error("${" + std::string(name) + "} is neither a built-in placeholder "
                                   "nor a variable set by then");
      });
      if (!status.ok()) Fault(pointer, status.message());
    };
    const auto assignments = [&](const Assignments& set, const std::string& pointer) {
      for (const auto& [target, value] : set) placeholders(value, child(child(pointer, "set"), target));
    };
    const auto checks = [&](const Expectations& expect, const std::string& pointer) {
      for (size_t i = 0; i < expect.checks.size(); ++i) {
        if (expect.checks[i].equals) {
          placeholders(*expect.checks[i].equals, child(child(child(pointer, "checks"), i), "equals"));
        }
      }
      for (const auto& [name, target] : expect.captures) known.insert(name);
    };
    for (const Step& step : scenario.steps) {
      const std::string at = child(step.pointer, step.Kind());
      if (const auto* send = std::get_if<Send>(&step.action)) {
        placeholders(send->peer, child(at, "peer"));
        placeholders(send->message, child(at, send->record_name.empty() && send->example_schema.empty()
                                                  ? "message"
                                                  : !send->record_name.empty() ? "record" : "example"));
        assignments(send->set, at);
        sent = true;
      } else if (const auto* expect = std::get_if<ExpectResponse>(&step.action)) {
        if (!sent) Fault(at, "expects the response to a request, but no send step comes before it");
        checks(expect->expect, at);
      } else if (const auto* await = std::get_if<AwaitRequest>(&step.action)) {
        placeholders(await->from, child(at, "from"));
        checks(await->expect, at);
        awaited = true;
      } else if (const auto* reply = std::get_if<Reply>(&step.action)) {
        if (!awaited) Fault(at, "answers an awaited request, but no await_request step comes before it");
        placeholders(reply->peer, child(at, "peer"));
        placeholders(reply->record, child(at, "record"));
        assignments(reply->set, at);
      }
    }
  }

 private:
  const std::string path_;
  std::vector<std::string> faults_;
};

}  // namespace

std::string_view Schema() {
  static const std::string_view schema = *embedded::ScenarioSchema().Read("scenario.json");
  return schema;
}

std::string_view Step::Kind() const {
  return kStepKinds[action.index()];
}

base::Result<Scenario> Parse(std::string_view text, const std::string& path) {
  Checker checker(path);
  base::Result<JsonTree> root = base::ParseJsonTree(text);
  if (!root.ok()) {
    checker.Fault("", "not JSON: " + root.status().message());
    return checker.Status();
  }
  if (!checker.Object(*root, "", {"$schema", "name", "peer", "timeout_ms", "variables", "steps"})) {
    return checker.Status();
  }
  Scenario scenario;
  scenario.path = path;
  scenario.name = checker.Text(*root, "", "name")
                      .value_or(std::filesystem::path(path).stem().string());
  scenario.peer = checker.Text(*root, "", "peer").value_or("");
  if (const JsonTree* schema = checker.Member(*root, "", "$schema"); schema && !schema->is_string()) {
    checker.Fault("/$schema", "must be a string, not " + describe(*schema));
  }
  const int64_t timeout = checker.Milliseconds(*root, "", "timeout_ms", 1).value_or(kDefaultTimeoutMs);
  if (const JsonTree* variables = checker.Member(*root, "", "variables")) {
    if (!variables->is_object()) {
      checker.Fault("/variables", "must be an object of variable name and value, not " + describe(*variables));
    } else {
      for (const auto& [name, value] : variables->items()) {
        if (!isVariableName(name)) {
          checker.Fault(child("/variables", name), "is not a variable name (letters, digits and _, not first a digit)");
        }
      }
      scenario.variables = *variables;
    }
  }
  if (const JsonTree* steps = checker.Member(*root, "", "steps", true)) {
    if (!steps->is_array() || steps->empty()) {
      checker.Fault("/steps", "must be an array of at least one step, not " + describe(*steps));
    } else {
      for (size_t i = 0; i < steps->size(); ++i) {
        if (std::optional<Step> step = checker.ReadStep(steps->at(i), child("/steps", i), i, timeout)) {
          scenario.steps.push_back(std::move(*step));
        }
      }
    }
  }
  if (checker.Clean()) checker.Order(scenario);
  if (!checker.Clean()) return checker.Status();
  return scenario;
}

base::Result<Scenario> Read(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return base::Status::Of(kErrUnusable).WithMessage(text.status().message());
  return Parse(*text, path);
}

base::Status Prepare(Scenario& scenario, const catalog::Catalog& catalog,
                     const records::Store& records) {
  Checker checker(scenario.path);
  for (Step& step : scenario.steps) {
    auto* send = std::get_if<Send>(&step.action);
    if (send == nullptr || (send->example_schema.empty() && send->record_schema.empty())) continue;
    const std::string at = child(step.pointer, "send");
    std::string text;
    if (!send->example_schema.empty()) {
      const std::optional<std::string_view> example =
          catalog.Example(send->example_schema, send->example_variant);
      if (!example) {
        checker.Fault(child(at, "example"), "the node carries no example " + send->example_schema +
                                                "[" + send->example_variant + "]");
        continue;
      }
      text = std::string(*example);
    } else {
      base::Result<std::string> saved = records.Read(send->record_schema, send->record_name);
      if (!saved.ok()) {
        checker.Fault(child(at, "record"), saved.status().message());
        continue;
      }
      text = std::move(*saved);
    }
    base::Result<JsonTree> message = base::ParseJsonTree(text);
    if (!message.ok() || !message->is_object()) {
      checker.Fault(at, "the message it names is not a JSON object" +
                            (message.ok() ? std::string() : ": " + message.status().message()));
      continue;
    }
    send->message = std::move(*message);
  }
  if (checker.Clean()) checker.Order(scenario);
  return checker.Clean() ? base::Status::Ok() : checker.Status();
}

}  // namespace scenario
