// SPDX-License-Identifier: Apache-2.0

// The catalogue of QARV message types: every schema file by name, every
// example message by schema name and variant, and the message families as
// request/response pairs, indexed once from the trees carried in the
// program (schema/1.3.0/ and input/).
//
// A Catalog is immutable after Load, so any number of threads may read it
// without a lock.

#ifndef QARV_CATALOG_CATALOG_H_
#define QARV_CATALOG_CATALOG_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/result.h"
#include "embed/tree.h"
#include "jsonschema/jsonschema.h"

namespace catalog {

// The folder of the schema files inside the schema tree.
inline constexpr std::string_view kSchemaDir = "schema/1.3.0";
// The folder of the example messages and notes inside the input tree.
inline constexpr std::string_view kInputDir = "input";
// The variant taken when none is named.
inline constexpr std::string_view kDefaultVariant = "example";

// One message family.
struct Endpoint {
  std::string base;      // request schema name less "_request", e.g. "ping"
  std::string label;     // base with "_" replaced by " "
  std::string request;   // e.g. "ping_request"
  std::string response;  // base + "_response" when that schema exists, else empty
  std::vector<std::string> request_variants;   // "example" first, then byte-wise
  std::vector<std::string> response_variants;  // the same for base + "_response"

  // {"base","label","request","response","request_variants","response_variants"},
  // "response" left out when empty.
  void WriteJson(base::JsonWriter& out) const;
};

// A schema that is neither a request nor a response, such as "all".
struct Reference {
  std::string name;
  std::string title;  // the schema's "title", or empty

  // {"name","title"}.
  void WriteJson(base::JsonWriter& out) const;
};

// The errors a conformance verdict keeps at most: enough to act on, few
// enough to store with every frame.
inline constexpr size_t kMaxConformanceErrors = 20;

// How a message measures up to the protocol.
struct Conformance {
  enum class Verdict {
    kConformant,
    kNonconformant,
    kUnknownSchema,  // no schema for the message's record type and direction
    kNotJson,
  };
  Verdict verdict = Verdict::kNotJson;
  std::string schema;  // the schema judged against; empty without one
  // When nonconformant, at most kMaxConformanceErrors; for an unknown
  // schema that the catalogue holds but could not compile, why.
  std::vector<jsonschema::Error> errors;
};

// Schema name -> variant -> the example's bytes.
using ExampleMap = std::map<std::string, std::map<std::string, std::string>>;

class Catalog {
 public:
  // The catalogue of the trees carried in the program.
  static base::Result<Catalog> Load();
  // The catalogue of other trees: `schemas` holds schema/1.3.0/*.json and
  // `inputs` holds input/... (used by tests with small fixture trees).
  // Errors: "catalog: read schema dir: <cause>", "catalog: <name> is not
  // valid JSON", "catalog: no schemas embedded from schema/1.3.0",
  // "catalog: read input dir: <cause>" (among the causes "<path>: variant
  // <schema>[<variant>] already defined"). Examples that are not valid JSON
  // are passed over.
  static base::Result<Catalog> Load(embed::Tree schemas, embed::Tree inputs);

  // The bytes of the schema named `name` (without ".json"), as stored.
  std::optional<std::string_view> Schema(std::string_view name) const;
  bool HasSchema(std::string_view name) const;

  // The bytes of the example of `schema` named `variant` ("" means
  // "example"), as stored.
  std::optional<std::string_view> Example(std::string_view schema, std::string_view variant) const;

  // A copy of every example, which the caller owns and may change.
  ExampleMap Examples() const;

  // The schema named `name` compiled, or null when there is none or it did
  // not compile (the file is still served: the catalogue takes any JSON).
  const jsonschema::Schema* Compiled(std::string_view name) const;

  // Judges `payload` against the schema named after its head's record type
  // and direction ("<record_type>_<record_direction>", an "internal" report
  // by its family's request schema): "not-json" when it
  // is not JSON, "unknown-schema" when no such schema exists (or the
  // payload names no record type), else "conformant" or "nonconformant"
  // with the first errors.
  Conformance Check(std::string_view payload) const;

  // record_type + "_response" when a schema of that name exists. The
  // direction is not looked at: callers ask only for requests.
  std::optional<std::string> ResponseSchemaFor(std::string_view record_type) const;

  // One entry per request schema, sorted by base.
  const std::vector<Endpoint>& Endpoints() const { return endpoints_; }
  // Schemas that are neither requests nor responses, sorted by name.
  const std::vector<Reference>& References() const { return references_; }

  // {"endpoints":[...],"references":[...]}, the body of the catalogue's
  // API answer.
  void WriteJson(base::JsonWriter& out) const;

 private:
  Catalog(embed::Tree schemas, embed::Tree inputs)
      : schema_tree_(std::move(schemas)), input_tree_(std::move(inputs)) {}

  base::Status loadSchemas();
  base::Status loadExamples();
  base::Status walkInputs(std::string_view dir, std::map<std::string, size_t>& seen);
  void pair();
  std::vector<std::string> variantsFor(std::string_view schema) const;

  // The trees own the bytes that the maps below point into.
  embed::Tree schema_tree_;
  embed::Tree input_tree_;
  std::map<std::string, std::string_view, std::less<>> schemas_;
  // Every schema compiled once at load; Schemas are immutable and shared.
  std::map<std::string, jsonschema::Schema, std::less<>> compiled_;
  // Why a schema that is not in compiled_ did not compile.
  std::map<std::string, std::string, std::less<>> compile_errors_;
  std::map<std::string, std::map<std::string, std::string_view, std::less<>>, std::less<>> examples_;
  std::vector<Endpoint> endpoints_;
  std::vector<Reference> references_;
};

}  // namespace catalog

#endif  // QARV_CATALOG_CATALOG_H_
