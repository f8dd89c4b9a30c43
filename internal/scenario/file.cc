// SPDX-License-Identifier: Apache-2.0

// Reading scenario files. A file is first checked against the scenario
// schema (schema/scenario.json) by the node's own JSON Schema validator,
// each error told in the words of the schema's titles; then for what a
// schema cannot say. testdata/cases.json holds files that this reader and
// Ajv must judge alike.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/quote.h"
#include "catalog/catalog.h"
#include "embedded/ScenarioSchema.h"
#include "jsonschema/jsonschema.h"
#include "records/records.h"
#include "scenario/internal.h"

namespace scenario {

namespace {

using base::JsonTree;

// Step::Kind indexes this array by action.index(), so for a step to be named right, this order
// must follow the alternatives of Step::action.
constexpr std::string_view kStepKinds[] = {"send", "expect_response", "await_request", "reply",
                                           "wait"};

// Words for the value a fault names. Strings are quoted as JSON, and every other type, the number
// kinds among them, falls to the default and shows its JSON text.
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

// Escapes one key as a JSON Pointer segment, so "a/b~c" becomes "a~1b~0c". Characters are handled
// one at a time, so an escape is never escaped again.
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

// Appends one escaped key to a pointer: child("/steps/0", "send") gives "/steps/0/send".
std::string child(const std::string& pointer, std::string_view key) {
  return pointer + "/" + escapeSegment(key);
}
std::string child(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

// Joins names with ", ", so {"a", "b"} gives "a, b" and no names give "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The scenario schema, compiled once, beside its document, from which errors
// take their words.
struct ScenarioSchema {
  base::Result<jsonschema::Schema> compiled = base::Status::Error("not compiled");
  // Stays a default JsonTree when the schema text does not parse as one, and lookups for titles
  // then find nothing.
  JsonTree document;
};

const ScenarioSchema& scenarioSchema() {
  // A function-local static is built once, on first use, and safely so across threads. Later calls
  // share the same compiled schema.
  static const ScenarioSchema schema = [] {
    ScenarioSchema out;
    // The same text is read twice: once compiled for validation, and once as a plain tree so that
    // titles and members can be looked up.
    out.compiled = jsonschema::Schema::Compile(Schema());
    if (base::Result<JsonTree> document = base::ParseJsonTree(Schema()); document.ok()) {
      out.document = std::move(*document);
    }
    return out;
  }();
  return schema;
}

// The schema object at `location` ("#" and a JSON Pointer), following one
// local $ref, or null.
const JsonTree* schemaAt(const JsonTree& document, std::string_view location) {
  // A location is "#" followed by a JSON Pointer, so "#/properties/steps" is looked up as
  // "/properties/steps". Anything else gives null.
  if (!location.starts_with('#')) return nullptr;
  const JsonTree* node = base::FindJsonPointer(document, location.substr(1));
  if (node == nullptr || !node->is_object()) return nullptr;
  // Only one $ref is followed, and only a local one. If its target is itself a $ref, that object
  // is returned unresolved.
  if (const auto ref = node->find("$ref"); ref != node->end() && ref->is_string()) {
    const std::string& target = ref->get_ref<const std::string&>();
    return target.starts_with('#') ? base::FindJsonPointer(document, target.substr(1)) : nullptr;
  }
  return node;
}

// What a schema asks for, in the words of its title ("a whole number of
// milliseconds from 1 to 3600000"). The document's own title names the
// document, not a value.
std::optional<std::string> title(const JsonTree* schema, const JsonTree& document) {
  // No title is given for a missing schema or for the root, whose title names the document.
  if (schema == nullptr || schema == &document) return std::nullopt;
  const auto found = schema->find("title");
  if (found == schema->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The JSON types a schema allows, in words.
std::string typeWords(const JsonTree& types) {
  const auto word = [](const std::string& type) -> std::string {
    if (type == "object") return "an object";
    if (type == "array") return "an array";
    if (type == "string") return "a string";
    if (type == "integer") return "a whole number";
    if (type == "number") return "a number";
    if (type == "boolean") return "true or false";
    return type;
  };
  if (types.is_string()) return word(types.get<std::string>());
  std::string out;
  // A list of types reads as alternatives: ["string","integer"] gives "a string or a whole
  // number". An unknown name such as "null" stays as written.
  for (const JsonTree& type : types) out += (out.empty() ? "" : " or ") + word(type.get<std::string>());
  return out;
}

// Keywords that judge a value by itself, so that the words of its schema
// ("must be <title>") say what is wrong with it.
bool judgesTheValue(std::string_view keyword) {
  static constexpr std::string_view kKeywords[] = {
      "type",      "enum",      "const",   "minimum", "maximum",  "exclusiveMinimum", "exclusiveMaximum",
      "multipleOf", "minLength", "maxLength", "pattern", "format", "minItems",         "maxItems"};
  // Only for these keywords does a fault end ", not <value>". Keywords about members or
  // alternatives are handled separately in SchemaError.
  return std::find(std::begin(kKeywords), std::end(kKeywords), keyword) != std::end(kKeywords);
}

// Collects every fault of one file, each with the JSON Pointer of where it
// is, so that a person fixes them all in one go.
class Checker {
 public:
  explicit Checker(std::string path) : path_(std::move(path)) {}

  void Fault(const std::string& pointer, const std::string& what) {
    // A fault of the whole file (not JSON, not an object) has no pointer to
    // show: "" would read as nothing, and "/" names a member.
    std::string line = path_ + ": " + (pointer.empty() ? "" : pointer + ": ") + what;
    // A member missing from an object is one fault, however the schema
    // came to say so.
    if (std::find(faults_.begin(), faults_.end(), line) == faults_.end()) faults_.push_back(std::move(line));
  }
  bool Clean() const { return faults_.empty(); }
  // All faults, one per line, under kErrUnusable. It is called only once at least one fault
  // exists.
  base::Status Status() const {
    std::string message;
    for (const std::string& fault : faults_) message += (message.empty() ? "" : "\n") + fault;
    return base::Status::Of(kErrUnusable).WithMessage(message);
  }

  // Tells a schema error of the file `root` as the fault a person reads.
  void SchemaError(const jsonschema::Error& error, const JsonTree& root, const JsonTree& document) {
    // The schema path ends in the failing keyword, so cutting at its last '/' gives the schema
    // object that holds it: "#/properties/timeout_ms/type" gives "#/properties/timeout_ms".
    const std::string_view location = error.schema_path;
    const size_t cut = location.rfind('/');
    const JsonTree* schema =
        cut == std::string_view::npos ? nullptr : schemaAt(document, location.substr(0, cut));
    // The offending value in the file, or null when the error's path names nothing there.
    const JsonTree* value = base::FindJsonPointer(root, error.path);
    const auto member = [&](std::string_view keyword) -> const JsonTree* {
      if (schema == nullptr) return nullptr;
      const auto found = schema->find(std::string(keyword));
      return found == schema->end() ? nullptr : &*found;
    };

    // One fault per missing name, pointing at where the member would be: a missing "y" in the
    // object at "/x" gives "/x/y: missing; it is required". Without a "required" list it falls to
    // the general message.
    if (error.keyword == "required" && value != nullptr && value->is_object()) {
      if (const JsonTree* required = member("required")) {
        for (const JsonTree& name : *required) {
          if (!value->contains(name.get<std::string>())) {
            Fault(child(error.path, name.get<std::string>()), "missing; it is required");
          }
        }
        return;
      }
    }
    // The unknown member is named with the members its schema does list, e.g. "unknown member
    // (known here: a, b)", or plainly when that schema lists none.
    if (error.keyword == "additionalProperties") {
      std::vector<std::string> known;
      if (const JsonTree* properties = member("properties")) {
        for (const auto& [name, property] : properties->items()) known.push_back(name);
      }
      Fault(error.path, known.empty() ? "unknown member" : "unknown member (known here: " + joined(known) + ")");
      return;
    }
    // Applies when every alternative is exactly {"required": [one name]}. Any other shape clears
    // the names and falls through, so the validator's message is used.
    if (error.keyword == "oneOf" && value != nullptr && value->is_object()) {
      // "Exactly one of these members": each alternative requires one name.
      std::vector<std::string> names;
      size_t present = 0;
      if (const JsonTree* alternatives = member("oneOf")) {
        for (const JsonTree& alternative : *alternatives) {
          const auto required = alternative.find("required");
          if (alternative.size() != 1 || required == alternative.end() || required->size() != 1) {
            names.clear();
            break;
          }
          names.push_back((*required)[0].get<std::string>());
          if (value->contains(names.back())) ++present;
        }
      }
      if (!names.empty()) {
        // A count is added only when too many are present, e.g. "needs exactly one of a, b (it has
        // 2)". When none is present, the names alone say what is wanted.
        Fault(error.path, "needs exactly one of " + joined(names) +
                              (present > 1 ? " (it has " + std::to_string(present) + ")" : ""));
        return;
      }
    }
    if (error.keyword == "propertyNames") {
      // Here the full location is used and not the parent: it is the propertyNames subschema
      // itself whose title says what a name must be.
      if (const std::optional<std::string> words = title(schemaAt(document, location), document)) {
        Fault(error.path, "the name must be " + *words);
        return;
      }
    }
    // The wanted text is taken from the first that applies: the schema's title, a non-empty-string
    // rule, the allowed types, the enum's values, and finally the validator's message. The fault
    // then names the value found, e.g. "must be a non-empty string, not the number 3".
    if (judgesTheValue(error.keyword) && value != nullptr) {
      std::string wanted;
      if (const std::optional<std::string> words = title(schema, document)) {
        wanted = "must be " + *words;
      } else if ((error.keyword == "type" || error.keyword == "minLength") && member("type") != nullptr &&
                 *member("type") == "string" && member("minLength") != nullptr && *member("minLength") == 1) {
        wanted = "must be a non-empty string";
      } else if (error.keyword == "type" && member("type") != nullptr) {
        wanted = "must be " + typeWords(*member("type"));
      } else if (error.keyword == "enum" && member("enum") != nullptr) {
        // String enum values are listed bare and others as JSON, so ["a", 1] reads "must be one of
        // a, 1".
        std::vector<std::string> allowed;
        for (const JsonTree& item : *member("enum")) {
          allowed.push_back(item.is_string() ? item.get<std::string>() : base::JsonTreeText(item));
        }
        wanted = "must be one of " + joined(allowed);
      } else {
        wanted = error.message;
      }
      Fault(error.path, wanted + ", not " + describe(*value));
      return;
    }
    // Any other error keeps the validator's own message at its path.
    Fault(error.path, error.message);
  }

  // The scenario of a file that its schema passed: only what a schema cannot
  // check (regular expressions that compile) is a fault here.
  Scenario Read(const JsonTree& root, const std::string& path) {
    Scenario scenario;
    scenario.path = path;
    // Without a name, the file's stem is used: "dir/login.json" gives "login".
    scenario.name = text(root, "name", std::filesystem::path(path).stem().string());
    scenario.peer = text(root, "peer");
    // The file-level timeout is the default for each step that gives none of its own, falling back
    // to kDefaultTimeoutMs.
    const int64_t timeout = milliseconds(root, "timeout_ms", kDefaultTimeoutMs);
    if (const auto variables = root.find("variables"); variables != root.end()) {
      scenario.variables = *variables;
    }
    const JsonTree& steps = root["steps"];
    for (size_t i = 0; i < steps.size(); ++i) {
      scenario.steps.push_back(ReadStep(steps[i], child("/steps", i), i, timeout));
    }
    return scenario;
  }

 private:
  static std::string text(const JsonTree& object, std::string_view key, std::string otherwise = "") {
    const auto found = object.find(std::string(key));
    return found == object.end() ? otherwise : found->get<std::string>();
  }

  // A whole number the schema held within its bounds, though it may be
  // written 1.0.
  static int64_t milliseconds(const JsonTree& object, std::string_view key, int64_t otherwise) {
    const auto found = object.find(std::string(key));
    // Read as a double and truncated, so a value written 1.0 gives 1.
    return found == object.end() ? otherwise : static_cast<int64_t>(found->get<double>());
  }

  // Each member of "set" becomes a pair of its key, a target pointer, and the value to assign
  // there.
  static Assignments set(const JsonTree& object) {
    Assignments set;
    if (const auto found = object.find("set"); found != object.end()) {
      for (const auto& [pointer, value] : found->items()) set.emplace_back(pointer, value);
    }
    return set;
  }

  // `pointer` is the step body's location, from which the pointer of a faulty "matches" is built,
  // e.g. "/steps/2/expect_response/checks/0/matches".
  Expectations expectations(const JsonTree& object, const std::string& pointer) {
    Expectations expect;
    expect.signature = text(object, "signature");
    expect.conformance = text(object, "conformance");
    if (const auto checks = object.find("checks"); checks != object.end()) {
      for (size_t i = 0; i < checks->size(); ++i) {
        const JsonTree& item = (*checks)[i];
        scenario::Check check;
        check.pointer = item["pointer"].get<std::string>();
        if (const auto equals = item.find("equals"); equals != item.end()) check.equals = *equals;
        if (const auto exists = item.find("exists"); exists != item.end()) check.exists = exists->get<bool>();
        if (const auto matches = item.find("matches"); matches != item.end()) {
          check.matches_source = matches->get<std::string>();
          base::Result<std::shared_ptr<const Pattern>> pattern = Pattern::Compile(check.matches_source);
          if (pattern.ok()) {
            check.matches = *pattern;
          } else {
            Fault(child(child(child(pointer, "checks"), i), "matches"),
                  "is not a regular expression: " + pattern.status().message());
          }
        }
        // A check whose pattern failed is still added, without a compiled pattern, so check
        // indices keep matching the file.
        expect.checks.push_back(std::move(check));
      }
    }
    if (const auto capture = object.find("capture"); capture != object.end()) {
      for (const auto& [name, target] : capture->items()) {
        expect.captures.emplace_back(name, target.get<std::string>());
      }
    }
    return expect;
  }

  // The schema is relied on to leave exactly one step key. If more were present, the one latest in
  // kStepKinds would win.
  Step ReadStep(const JsonTree& value, const std::string& pointer, size_t index, int64_t default_timeout) {
    std::string_view kind;
    for (std::string_view candidate : kStepKinds) {
      if (value.contains(std::string(candidate))) kind = candidate;
    }
    const std::string at = child(pointer, kind);
    const JsonTree& body = value[std::string(kind)];
    Step step;
    step.pointer = pointer;
    std::string what;
    if (kind == "send") {
      Send send;
      send.peer = text(body, "peer");
      if (const auto message = body.find("message"); message != body.end()) {
        send.message = *message;
        const JsonTree* type = base::FindJsonPointer(*message, "/head/record_type");
        const JsonTree* direction = base::FindJsonPointer(*message, "/head/record_direction");
        // A message is named by its record type and, when present, its direction. Lacking a type
        // it is just "message".
        what = type != nullptr && type->is_string() ? type->get<std::string>() : "message";
        if (direction != nullptr && direction->is_string()) what += " " + direction->get<std::string>();
      } else if (const auto example = body.find("example"); example != body.end()) {
        send.example_schema = text(*example, "schema");
        // An example names a schema and a variant, defaulting to catalog::kDefaultVariant, and is
        // labelled "schema[variant]". Its text is loaded later by Prepare.
        send.example_variant = text(*example, "variant", std::string(catalog::kDefaultVariant));
        what = send.example_schema + "[" + send.example_variant + "]";
      } else {
        // Neither a message nor an example, so the step names a saved record, also loaded by
        // Prepare.
        const JsonTree& record = body["record"];
        send.record_schema = text(record, "schema");
        send.record_name = text(record, "name");
        what = "record " + send.record_schema + "/" + send.record_name;
      }
      send.set = set(body);
      step.action = std::move(send);
    } else if (kind == "expect_response") {
      ExpectResponse expect;
      expect.timeout_ms = milliseconds(body, "timeout_ms", default_timeout);
      expect.expect = expectations(body, at);
      step.action = std::move(expect);
    } else if (kind == "await_request") {
      AwaitRequest await;
      await.record_type = text(body, "record_type");
      await.from = text(body, "from");
      await.timeout_ms = milliseconds(body, "timeout_ms", default_timeout);
      await.expect = expectations(body, at);
      what = await.record_type;
      step.action = std::move(await);
    } else if (kind == "reply") {
      Reply reply;
      reply.peer = text(body, "peer");
      reply.variant = text(body, "variant", std::string(catalog::kDefaultVariant));
      if (const auto record = body.find("record"); record != body.end()) reply.record = *record;
      reply.set = set(body);
      step.action = std::move(reply);
    } else {
      Wait wait;
      // A wait without "ms" waits 0 ms.
      wait.ms = milliseconds(body, "ms", 0);
      what = std::to_string(wait.ms) + " ms";
      step.action = wait;
    }
    const std::string name = text(value, "name");
    // Labels are numbered from 1. A named step shows its name, otherwise its kind and what it
    // does: the first step sending a "ping" message reads "1 send ping", and an expect_response
    // reads "2 expect_response".
    step.label = std::to_string(index + 1) + " " +
                 (!name.empty() ? name : std::string(kind) + (what.empty() ? "" : " " + what));
    return step;
  }

 public:
  // What the schema cannot say: each expect_response after a send, each
  // reply after an await_request, and every placeholder naming something
  // known by its step (a built-in, a starting variable, or a variable an
  // earlier step captures).
  void Order(const Scenario& scenario) {
    // The names known so far, starting with the file's variables. The transparent comparator lets
    // a string_view name be looked up without a copy.
    std::set<std::string, std::less<>> known;
    for (const auto& [name, value] : scenario.variables.items()) known.insert(name);
    bool sent = false;
    bool awaited = false;
    // Each tree with a placeholder that is neither built in nor known yet gives one fault at its
    // pointer, carrying the status message.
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
    // Placeholders in a step's checks are judged before its captures become known, so a step
    // cannot check against what it captures itself. Only later steps can use it.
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
      // The message pointer follows its source: "message" when inline, otherwise "record" or
      // "example". A message taken from a record or example is only filled in by Prepare, which
      // runs this again.
      if (const auto* send = std::get_if<Send>(&step.action)) {
        placeholders(send->peer, child(at, "peer"));
        placeholders(send->message, child(at, send->record_name.empty() && send->example_schema.empty()
                                                  ? "message"
                                                  : !send->record_name.empty() ? "record" : "example"));
        assignments(send->set, at);
        sent = true;
      } else if (const auto* expect = std::get_if<ExpectResponse>(&step.action)) {
        // Any earlier send is enough: the order is checked, not a one-to-one pairing of requests
        // and responses.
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

// Read once from the embedded files. The read is assumed to succeed, since its result is
// dereferenced unchecked.
std::string_view Schema() {
  static const std::string_view schema = *embedded::ScenarioSchema().Read("scenario.json");
  return schema;
}

// The step kind's name, chosen by which alternative the action holds.
std::string_view Step::Kind() const {
  return kStepKinds[action.index()];
}

// Steps run in order: parse, validate, then read, then check order, returning at the first stage
// that finds faults. Schema faults stop before Read, since Read relies on the schema having held.
base::Result<Scenario> Parse(std::string_view text, const std::string& path) {
  Checker checker(path);
  // nlohmann's reader tells the line and column of a syntax error.
  base::Result<JsonTree> root = base::ParseJsonTree(text);
  // The validator parses only text the tree reader accepted. Otherwise it carries the tree
  // reader's status, so a syntax error is told as that reader tells it.
  base::Result<jsonschema::Value> instance =
      root.ok() ? jsonschema::ParseJson(text) : base::Result<jsonschema::Value>(root.status());
  if (!instance.ok()) {
    checker.Fault("", "not JSON: " + instance.status().message());
    return checker.Status();
  }
  const ScenarioSchema& schema = scenarioSchema();
  // A schema that fails to compile makes every file unusable, so this is reported as a fault of
  // the file.
  if (!schema.compiled.ok()) {
    checker.Fault("", "the scenario schema does not compile: " + schema.compiled.status().message());
    return checker.Status();
  }
  for (const jsonschema::Error& error : schema.compiled->Validate(*instance)) {
    checker.SchemaError(error, *root, schema.document);
  }
  if (!checker.Clean()) return checker.Status();
  Scenario scenario = checker.Read(*root, path);
  // Order runs only when reading found no bad pattern, so its faults are never mixed with those.
  if (checker.Clean()) checker.Order(scenario);
  if (!checker.Clean()) return checker.Status();
  return scenario;
}

base::Result<Scenario> Read(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  // A file that cannot be read is unusable too, with the reader's message as the only text.
  if (!text.ok()) return base::Status::Of(kErrUnusable).WithMessage(text.status().message());
  return Parse(*text, path);
}

// Loads the message of each send step that names an example or a saved record, then checks
// placeholders again now that those messages are known. Inline messages are left as they are.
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
        // A step that fails to load records one fault and the remaining steps are still prepared,
        // so all such faults are reported together.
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
    // The loaded text must parse to an object: "[1]" gives the bare fault, and text that does not
    // parse adds the reader's message.
    if (!message.ok() || !message->is_object()) {
      checker.Fault(at, "the message it names is not a JSON object" +
                            (message.ok() ? std::string() : ": " + message.status().message()));
      continue;
    }
    send->message = std::move(*message);
  }
  // Order runs again only when every message loaded, now over the loaded messages as well.
  if (checker.Clean()) checker.Order(scenario);
  return checker.Clean() ? base::Status::Ok() : checker.Status();
}

}  // namespace scenario
