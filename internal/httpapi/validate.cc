// SPDX-License-Identifier: Apache-2.0

// Conformance: the verdict every frame gets when it is added, and the
// validation endpoint with which the console and scripts check a message
// (or any JSON value) against a catalogue schema or a schema of their own.

#include "base/json_writer.h"
#include "base/quote.h"
#include "catalog/catalog.h"
#include "frames/frame.h"
#include "httpapi/server.h"
#include "jsonschema/jsonschema.h"

namespace httpapi {

namespace {

// A validation request carries a message and its schema: as much as a frame.
constexpr size_t kValidateBodyLimit = 1 << 20;
// Enough errors to fix a message by, few enough to keep the answer small.
constexpr size_t kMaxValidateErrors = 1000;
constexpr std::string_view kJsonSuffix = ".json";

std::string_view verdictText(catalog::Conformance::Verdict verdict) {
  switch (verdict) {
    case catalog::Conformance::Verdict::kConformant: return frames::kConformant;
    case catalog::Conformance::Verdict::kNonconformant: return frames::kNonconformant;
    case catalog::Conformance::Verdict::kUnknownSchema: return frames::kUnknownSchema;
    case catalog::Conformance::Verdict::kNotJson: return frames::kNotJson;
  }
  return frames::kNotJson;
}

void writeErrors(base::JsonWriter& json, const std::vector<jsonschema::Error>& errors) {
  json.BeginArray();
  for (const jsonschema::Error& error : errors) {
    json.BeginObject();
    json.Key("path").String(error.path);
    json.Key("keyword").String(error.keyword);
    json.Key("message").String(error.message);
    json.EndObject();
  }
  json.EndArray();
}

}  // namespace

void Server::judge(frames::Frame& frame) const {
  const catalog::Conformance conformance = config_.catalog->Check(frame.payload);
  frame.conformance = std::string(verdictText(conformance.verdict));
  frame.conformance_errors.clear();
  for (const jsonschema::Error& error : conformance.errors) {
    frame.conformance_errors.push_back({error.path, error.keyword, error.message});
  }
}

void Server::handleValidate(Response& w, Request& r) {
  base::Result<std::string> body = r.ReadBodyMax(kValidateBodyLimit);
  if (!body.ok()) {
    if (body.status().Is(kErrBodyTooLarge)) {
      return writeError(w, 413, "the request is larger than 1 MiB");
    }
    return writeError(w, 400, "could not read the request: " + body.status().message());
  }
  // Read by the validator's own reader, so that the instance's numbers keep
  // their exact text.
  base::Result<jsonschema::Value> request = jsonschema::ParseJson(*body);
  if (!request.ok()) return writeError(w, 400, "could not read the request: " + request.status().message());
  if (request->kind != jsonschema::Value::Kind::kObject) {
    return writeError(w, 400, "the request must be an object with \"schema\" and \"instance\"");
  }
  const jsonschema::Value* schema_given = request->Find("schema");
  const jsonschema::Value* instance = request->Find("instance");
  if (schema_given == nullptr) return writeError(w, 400, "no schema given");
  if (instance == nullptr) return writeError(w, 400, "no instance given");

  std::optional<jsonschema::Schema> own;
  const jsonschema::Schema* schema = nullptr;
  if (schema_given->kind == jsonschema::Value::Kind::kString) {
    std::string_view name = schema_given->text;
    if (name.ends_with(kJsonSuffix)) name.remove_suffix(kJsonSuffix.size());
    if (!config_.catalog->HasSchema(name)) return writeError(w, 400, "no schema named " + base::Quote(name));
    schema = config_.catalog->Compiled(name);
    if (schema == nullptr) {
      // The catalogue carries the file, but the validator refuses it.
      base::Result<jsonschema::Schema> compiled =
          jsonschema::Schema::Compile(*config_.catalog->Schema(name));
      return writeError(w, 400, compiled.ok() ? "the schema does not compile" : compiled.status().message());
    }
  } else {
    base::Result<jsonschema::Schema> compiled = jsonschema::Schema::Compile(*schema_given);
    if (!compiled.ok()) return writeError(w, 400, compiled.status());
    own = std::move(*compiled);
    schema = &*own;
  }

  const std::vector<jsonschema::Error> errors = schema->Validate(*instance, kMaxValidateErrors);
  base::JsonWriter json;
  json.BeginObject();
  json.Key("valid").Bool(errors.empty());
  json.Key("errors");
  writeErrors(json, errors);
  json.EndObject();
  writeJSON(w, 200, json);
}

}  // namespace httpapi
