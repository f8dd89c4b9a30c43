// SPDX-License-Identifier: Apache-2.0

// The catalogue, example, schema and saved-record endpoints.
//
// Schemas, examples and records are answered with their bytes exactly as
// carried or stored, never re-encoded: the text an operator saved is the text
// that is loaded and signed later.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/quote.h"
#include "catalog/catalog.h"
#include "httpapi/server.h"
#include "records/records.h"
#include "scenario/scenario.h"

namespace httpapi {

namespace {

// The most of a record's body that is taken; a longer body is refused whole,
// never stored cut.
constexpr size_t kRecordBodyLimit = 1 << 20;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kSchemaType = "application/schema+json; charset=utf-8";

void writeBytes(Response& w, std::string_view content_type, std::string_view bytes) {
  w.Header().Set("Content-Type", content_type);
  w.WriteHeader(200);
  w.Write(bytes);
}

void writeNoSchema(Response& w, std::string_view name) {
  writeError(w, 404, "no schema named " + base::Quote(name));
}

}  // namespace

void Server::handleCatalog(Response& w, Request& r) {
  base::JsonWriter json;
  config_.catalog->WriteJson(json);
  writeJSON(w, 200, json);
}

void Server::handleSchema(Response& w, Request& r) {
  std::string name = r.PathValue("name");
  if (name.ends_with(".json")) name.resize(name.size() - 5);
  const std::optional<std::string_view> schema = config_.catalog->Schema(name);
  if (!schema) return writeNoSchema(w, name);
  writeBytes(w, kSchemaType, *schema);
}

void Server::handleScenarioSchema(Response& w, Request& r) {
  writeBytes(w, kSchemaType, scenario::Schema());
}

void Server::handleExample(Response& w, Request& r) {
  const std::string base = r.PathValue("base");
  std::string variant = r.PathValue("variant");
  if (variant.empty()) variant = catalog::kDefaultVariant;
  const std::optional<std::string_view> example = config_.catalog->Example(base, variant);
  if (!example) return writeError(w, 404, "no example " + base + "[" + variant + "]");
  writeBytes(w, kJsonType, *example);
}

void Server::handleRecordList(Response& w, Request& r) {
  const std::string schema = r.PathValue("schema");
  if (!config_.catalog->HasSchema(schema)) return writeNoSchema(w, schema);
  base::Result<std::vector<records::Record>> listed = config_.records->List(schema);
  if (!listed.ok()) return writeError(w, 500, listed.status());

  base::JsonWriter json;
  json.BeginObject().Key("records").BeginArray();
  for (const records::Record& record : *listed) record.WriteJson(json);
  json.EndArray().EndObject();
  writeJSON(w, 200, json);
}

void Server::handleRecordRead(Response& w, Request& r) {
  base::Result<std::string> record =
      config_.records->Read(r.PathValue("schema"), r.PathValue("name"));
  if (!record.ok()) return writeError(w, 404, record.status());
  // A saved record can change at any time, unlike the carried files.
  w.Header().Set("Cache-Control", "no-store");
  writeBytes(w, kJsonType, *record);
}

std::optional<Response> Server::refuseUnknownSchema(const Request& r) const {
  const std::string schema = r.PathValue("schema");
  if (config_.catalog->HasSchema(schema)) return std::nullopt;
  Response refusal;
  writeNoSchema(refusal, schema);
  return refusal;
}

// The schema is known: refuseUnknownSchema let the request through.
void Server::handleRecordSave(Response& w, Request& r) {
  const std::string schema = r.PathValue("schema");
  base::Result<std::string> body = r.ReadBodyMax(kRecordBodyLimit);
  if (!body.ok()) {
    if (body.status().Is(kErrBodyTooLarge)) return writeError(w, 413, body.status());
    return writeError(w, 400, "could not read the request: " + body.status().message());
  }
  if (body->empty()) return writeError(w, 400, "the record is empty");

  base::Result<records::Record> saved = config_.records->Save(schema, r.PathValue("name"), *body);
  if (!saved.ok()) return writeError(w, 400, saved.status());
  base::JsonWriter json;
  json.BeginObject().Key("record");
  saved->WriteJson(json);
  json.EndObject();
  writeJSON(w, 200, json);
}

void Server::handleRecordDelete(Response& w, Request& r) {
  base::Status removed = config_.records->Delete(r.PathValue("schema"), r.PathValue("name"));
  if (!removed.ok()) return writeError(w, 404, removed);
  base::JsonWriter json;
  json.BeginObject().Key("removed").Bool(true).EndObject();
  writeJSON(w, 200, json);
}

}  // namespace httpapi
