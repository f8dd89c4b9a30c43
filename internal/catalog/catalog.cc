// SPDX-License-Identifier: Apache-2.0

#include "catalog/catalog.h"

#include <algorithm>
#include <cerrno>
#include <regex>
#include <utility>

#include "embedded/CatalogInputs.h"
#include "embedded/CatalogSchemas.h"
#include "json/json.h"

namespace catalog {

namespace {

constexpr std::string_view kJsonSuffix = ".json";
// A schema named base + "_request" becomes an Endpoint and base + "_response" becomes its answer.
// "internal" is a record_direction that Check maps to the request schema.
constexpr std::string_view kRequestSuffix = "_request";
constexpr std::string_view kResponseSuffix = "_response";
constexpr std::string_view kInternalDirection = "internal";

// An example file's base name: "<schema name>[<variant>].txt", the variant
// being "example" or beginning with it. Group 1 is the shortest schema name.
const std::regex& examplePattern() {
  // Built once on first use. For "ping_request[example2].txt", group 1 is "ping_request" and group
  // 2 is "example2". Names that do not match are skipped.
  static const std::regex pattern(R"(^(.+?)\[(example[^\]]*)\]\.txt$)");
  return pattern;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path.push_back('/');
  path.append(name);
  return path;
}

// A directory the tree does not hold reads as a missing one would from disk.
base::Status missingDir(std::string_view dir) {
  // ENOENT makes an absent tree entry read like a missing file from disk.
  return base::Status::FromErrno("open " + std::string(dir), ENOENT);
}

// The top-level "title" of a JSON object, or empty when the bytes are no
// object or the title is no string.
std::string schemaTitle(std::string_view bytes) {
  std::string title;
  bool seen = false;
  json::ReadObject(bytes, [&](json::ondemand::object object) {
    return json::ReadMembers(object, [&](std::string_view key, json::ondemand::value value) {
      // The first "title" counts, whatever it holds.
      if (seen || key != "title") return simdjson::SUCCESS;
      // Set on the first "title" key whatever its type, so a non-string first title leaves the
      // result empty and later titles are ignored.
      seen = true;
      std::string_view text;
      if (value.get_string().get(text) == simdjson::SUCCESS) title = text;
      return simdjson::SUCCESS;
    });
  });
  return title;
}

void writeStrings(base::JsonWriter& out, const std::vector<std::string>& values) {
  out.BeginArray();
  for (const std::string& value : values) out.String(value);
  out.EndArray();
}

}  // namespace

void Endpoint::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  out.Key("base").String(base);
  out.Key("label").String(label);
  out.Key("request").String(request);
  // Both variant arrays are always written, possibly empty; only "response" can be left out.
  if (!response.empty()) out.Key("response").String(response);
  out.Key("request_variants");
  writeStrings(out, request_variants);
  out.Key("response_variants");
  writeStrings(out, response_variants);
  out.EndObject();
}

void Reference::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  out.Key("name").String(name);
  out.Key("title").String(title);
  out.EndObject();
}

const jsonschema::Schema* Catalog::Compiled(std::string_view name) const {
  const auto it = compiled_.find(name);
  // The pointer refers into compiled_, which does not change after Load.
  return it == compiled_.end() ? nullptr : &it->second;
}

Conformance Catalog::Check(std::string_view payload) const {
  Conformance out;
  // ParseJson may refuse input that json::IsValid accepts, such as overly deep nesting. IsValid
  // separates "not JSON" from "JSON beyond the reader".
  base::Result<jsonschema::Value> message = jsonschema::ParseJson(payload);
  if (!message.ok()) {
    if (!json::IsValid(payload)) {
      out.verdict = Conformance::Verdict::kNotJson;
      return out;
    }
    // JSON, but beyond what the reader takes (nested deeper than any
    // message of the protocol): it conforms to no schema.
    out.verdict = Conformance::Verdict::kNonconformant;
    out.errors.push_back(jsonschema::Error{"", "", message.status().message(), ""});
    return out;
  }
  const jsonschema::Value* head = message->Find("head");
  const jsonschema::Value* type = head == nullptr ? nullptr : head->Find("record_type");
  const jsonschema::Value* direction = head == nullptr ? nullptr : head->Find("record_direction");
  using Kind = jsonschema::Value::Kind;
  // A non-object message, a missing head, a non-string type or direction, or an empty type all
  // give kUnknownSchema with no errors.
  if (message->kind != Kind::kObject || type == nullptr || direction == nullptr ||
      type->kind != Kind::kString || direction->kind != Kind::kString || type->text.empty()) {
    out.verdict = Conformance::Verdict::kUnknownSchema;
    return out;
  }
  // For example, type "ping" with direction "request" gives "ping_request".
  std::string name = type->text + "_" + direction->text;
  // A module's internal report (the error family's) has no schema of its
  // own: it travels as a request and its examples stand among the requests.
  if (direction->text == kInternalDirection && !HasSchema(name)) name = type->text + std::string(kRequestSuffix);
  const jsonschema::Schema* schema = Compiled(name);
  if (schema == nullptr) {
    out.verdict = Conformance::Verdict::kUnknownSchema;
    // A schema whose file exists but failed to compile reports its name and the compile message. A
    // name with no file leaves schema empty.
    if (const auto why = compile_errors_.find(name); why != compile_errors_.end()) {
      out.schema = name;
      out.errors.push_back(jsonschema::Error{"", "", why->second, ""});
    }
    return out;
  }
  out.schema = name;
  // Validate stops at kMaxConformanceErrors, and an empty list means conformant.
  out.errors = schema->Validate(*message, kMaxConformanceErrors);
  out.verdict = out.errors.empty() ? Conformance::Verdict::kConformant
                                    : Conformance::Verdict::kNonconformant;
  return out;
}

base::Result<Catalog> Catalog::Load() {
  return Load(embedded::CatalogSchemas(), embedded::CatalogInputs());
}

base::Result<Catalog> Catalog::Load(embed::Tree schemas, embed::Tree inputs) {
  // The order matters: pair reads both schemas_ and examples_, so it runs after both loads, and
  // any load error stops construction.
  Catalog catalog(std::move(schemas), std::move(inputs));
  if (base::Status status = catalog.loadSchemas(); !status.ok()) return status;
  if (base::Status status = catalog.loadExamples(); !status.ok()) return status;
  catalog.pair();
  return catalog;
}

base::Status Catalog::loadSchemas() {
  std::optional<std::vector<embed::Entry>> entries = schema_tree_.List(kSchemaDir);
  if (!entries) return missingDir(kSchemaDir).Wrap("catalog: read schema dir");
  for (const embed::Entry& entry : *entries) {
    // Subdirectories of the schema folder and non-.json files are skipped, not walked.
    if (entry.is_dir || !entry.name.ends_with(kJsonSuffix)) continue;
    std::optional<std::string_view> bytes = schema_tree_.Read(joinPath(kSchemaDir, entry.name));
    if (!bytes) return missingDir(joinPath(kSchemaDir, entry.name)).Wrap("catalog: read " + entry.name);
    if (!json::IsValid(*bytes)) {
      return base::Status::Error("catalog: " + entry.name + " is not valid JSON");
    }
    std::string name = entry.name.substr(0, entry.name.size() - kJsonSuffix.size());
    base::Result<jsonschema::Schema> compiled = jsonschema::Schema::Compile(*bytes);
    // A compile failure is not fatal: the file still enters schemas_, and its reason goes to
    // compile_errors_ for Check.
    if (compiled.ok()) {
      compiled_.emplace(name, std::move(*compiled));
    } else {
      compile_errors_.emplace(name, compiled.status().Wrap(entry.name + " is no schema the node can apply").message());
    }
    // The stored view points into schema_tree_'s bytes.
    schemas_.emplace(std::move(name), *bytes);
  }
  // Only an empty folder fails here; schemas that all failed to compile still pass.
  if (schemas_.empty()) {
    return base::Status::Error("catalog: no schemas embedded from " + std::string(kSchemaDir));
  }
  return base::Status::Ok();
}

base::Status Catalog::loadExamples() {
  // "<schema>[<variant>]" -> depth of the copy taken, so that a copy nearer
  // the top of the tree wins over deeper ones.
  std::map<std::string, size_t> seen;
  return walkInputs(kInputDir, seen).Wrap("catalog: read input dir");
}

// Depth-first in name order; directories are entered where they sort.
base::Status Catalog::walkInputs(std::string_view dir, std::map<std::string, size_t>& seen) {
  std::optional<std::vector<embed::Entry>> entries = input_tree_.List(dir);
  // The first failure anywhere in the walk aborts the whole load.
  if (!entries) return missingDir(dir);
  for (const embed::Entry& entry : *entries) {
    const std::string path = joinPath(dir, entry.name);
    if (entry.is_dir) {
      if (base::Status status = walkInputs(path, seen); !status.ok()) return status;
      continue;
    }
    std::smatch match;
    if (!std::regex_match(entry.name, match, examplePattern())) continue;
    std::optional<std::string_view> bytes = input_tree_.Read(path);
    if (!bytes) return missingDir(path).Wrap("read " + path);
    // A broken example is not worth failing start-up for; it is simply not
    // offered.
    if (!json::IsValid(*bytes)) continue;

    const std::string schema = match[1].str();
    const std::string variant = match[2].str();
    // Depth counts slashes in the path: "input/a[example].txt" gives 1, and
    // "input/x/a[example].txt" gives 2.
    const size_t depth = std::count(path.begin(), path.end(), '/');
    auto& variants = examples_[schema];
    const std::string key = schema + "[" + variant + "]";
    auto earlier = seen.find(key);
    if (earlier != seen.end()) {
      // Two copies at the same depth are an error. A deeper copy is skipped, and a shallower one
      // replaces an earlier deeper one through insert_or_assign.
      if (earlier->second == depth) {
        return base::Status::Error(path + ": variant " + key + " already defined");
      }
      if (earlier->second < depth) continue;
    }
    seen[key] = depth;
    variants.insert_or_assign(variant, *bytes);
  }
  return base::Status::Ok();
}

std::vector<std::string> Catalog::variantsFor(std::string_view schema) const {
  std::vector<std::string> variants;
  // A schema with no examples yields an empty list.
  auto found = examples_.find(schema);
  if (found == examples_.end()) return variants;
  for (const auto& [variant, bytes] : found->second) variants.push_back(variant);
  // The map holds them in byte order already; only "example" moves to the
  // front.
  std::stable_partition(variants.begin(), variants.end(),
                        [](const std::string& variant) { return variant == kDefaultVariant; });
  return variants;
}

void Catalog::pair() {
  // schemas_ iterates in name order. Names ending in "_response" become neither endpoints nor
  // references; their schemas appear only as an endpoint's response.
  for (const auto& [name, bytes] : schemas_) {
    if (name.ends_with(kRequestSuffix)) {
      Endpoint endpoint;
      endpoint.base = name.substr(0, name.size() - kRequestSuffix.size());
      endpoint.label = endpoint.base;
      // For example, "get_status" becomes "get status".
      std::replace(endpoint.label.begin(), endpoint.label.end(), '_', ' ');
      endpoint.request = name;
      const std::string response = endpoint.base + std::string(kResponseSuffix);
      if (schemas_.contains(response)) endpoint.response = response;
      endpoint.request_variants = variantsFor(name);
      // Response variants are looked up by name whether or not the response schema exists.
      endpoint.response_variants = variantsFor(response);
      endpoints_.push_back(std::move(endpoint));
    } else if (!name.ends_with(kResponseSuffix)) {
      references_.push_back(Reference{name, schemaTitle(bytes)});
    }
  }
  // By base, not by request name: "a_b_request" sorts before "a_request",
  // but "a" before "a_b".
  std::sort(endpoints_.begin(), endpoints_.end(),
            [](const Endpoint& a, const Endpoint& b) { return a.base < b.base; });
  std::sort(references_.begin(), references_.end(),
            [](const Reference& a, const Reference& b) { return a.name < b.name; });
}

std::optional<std::string_view> Catalog::Schema(std::string_view name) const {
  auto found = schemas_.find(name);
  if (found == schemas_.end()) return std::nullopt;
  return found->second;
}

bool Catalog::HasSchema(std::string_view name) const { return schemas_.contains(name); }

std::optional<std::string_view> Catalog::Example(std::string_view schema, std::string_view variant) const {
  // An empty variant means kDefaultVariant.
  if (variant.empty()) variant = kDefaultVariant;
  auto variants = examples_.find(schema);
  if (variants == examples_.end()) return std::nullopt;
  auto found = variants->second.find(variant);
  if (found == variants->second.end()) return std::nullopt;
  return found->second;
}

ExampleMap Catalog::Examples() const {
  ExampleMap copy;
  for (const auto& [schema, variants] : examples_) {
    auto& inner = copy[schema];
    // Copies bytes out of the trees into owned strings so callers can change them.
    for (const auto& [variant, bytes] : variants) inner.emplace(variant, std::string(bytes));
  }
  return copy;
}

std::optional<std::string> Catalog::ResponseSchemaFor(std::string_view record_type) const {
  std::string name(record_type);
  name.append(kResponseSuffix);
  // Only the schema's existence is checked; record_type is taken as given.
  if (!schemas_.contains(name)) return std::nullopt;
  return name;
}

// Emits endpoints and references in the order pair sorted them.
void Catalog::WriteJson(base::JsonWriter& out) const {
  out.BeginObject();
  out.Key("endpoints").BeginArray();
  for (const Endpoint& endpoint : endpoints_) endpoint.WriteJson(out);
  out.EndArray();
  out.Key("references").BeginArray();
  for (const Reference& reference : references_) reference.WriteJson(out);
  out.EndArray();
  out.EndObject();
}

}  // namespace catalog
