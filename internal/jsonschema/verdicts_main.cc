// SPDX-License-Identifier: Apache-2.0

// Test tool: reads {"schemas": {"<name>": <schema>, ...}, "cases": [["<name>",
// <instance>], ...]} on standard input and prints one line per case: "valid",
// "invalid", or "error: <why>" when its schema did not compile.

#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "jsonschema/jsonschema.h"

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  base::Result<jsonschema::Value> request = jsonschema::ParseJson(input);
  if (!request.ok()) {
    std::cerr << request.status().message() << "\n";
    return 2;
  }
  std::map<std::string, base::Result<jsonschema::Schema>> schemas;
  if (const jsonschema::Value* given = request->Find("schemas")) {
    for (const auto& [name, schema] : given->members) {
      schemas.emplace(name, jsonschema::Schema::Compile(schema));
    }
  }
  const jsonschema::Value* cases = request->Find("cases");
  if (cases == nullptr) return 2;
  std::string out;
  for (const jsonschema::Value& item : cases->items) {
    if (item.items.size() != 2) return 2;
    const auto schema = schemas.find(item.items[0].text);
    if (schema == schemas.end()) return 2;
    if (!schema->second.ok()) {
      out += "error: " + schema->second.status().message() + "\n";
    } else {
      out += schema->second->IsValid(item.items[1]) ? "valid\n" : "invalid\n";
    }
  }
  std::cout << out;
  return 0;
}
