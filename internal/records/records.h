// SPDX-License-Identifier: Apache-2.0

// The record store: messages a person saved for reuse, one JSON file per
// record at <dir>/<schema>/<name>.json, seeded from the catalogue's examples.

#ifndef QARV_RECORDS_RECORDS_H_
#define QARV_RECORDS_RECORDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/status.h"
#include "base/timestamp.h"

namespace records {

// Schema base name -> example variant name -> the example's JSON text, as the
// catalogue's Examples() copies it.
using Examples = std::map<std::string, std::map<std::string, std::string>>;

// The listing entry of one saved record.
struct Record {
  std::string name;    // file name without ".json"
  std::string schema;  // folder name
  // The catalogue carries an example of this schema under this name (by name
  // only: the person may since have changed the content).
  bool shipped = false;
  base::Timestamp modified;  // zero when the file's information was unreadable
  int64_t size = 0;

  // {"name","schema","shipped","modified","size"} in that order.
  void WriteJson(base::JsonWriter& out) const;
};

// 1 to 64 ASCII letters, digits or underscores. Schema names become folder
// names, so nothing else may pass.
bool IsSchemaName(std::string_view schema);
// 1 to 64 characters: an ASCII letter or digit, then letters, digits, blank,
// "_", "." or "-". Record names become file names: no separator, no NUL, no
// escape character and no leading dot can pass, so neither can "..".
bool IsRecordName(std::string_view name);

// Safe for concurrent use. Every operation reads the disk; nothing is cached.
class Store {
 public:
  // Creates `dir` (with missing parents), removes the temporary files of
  // saves a crash cut short and, for each schema of `examples` that has no
  // folder there yet, writes the schema's examples into a new folder. Problems while seeding become Warnings(); only an unusable `dir`
  // is an error.
  static base::Result<std::unique_ptr<Store>> Open(const std::string& dir, Examples examples);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The records of `schema`, shipped ones first, each group by name in byte
  // order; empty when the schema has no folder. Error for a bad schema name
  // or an unreadable folder.
  base::Result<std::vector<Record>> List(const std::string& schema) const;
  // The record's bytes as saved. Error for a bad name or a missing or
  // unreadable file ("records: no record <schema>/<name>" when missing).
  base::Result<std::string> Read(const std::string& schema, const std::string& name) const;
  // Writes `data` (any JSON value nested at most json::kMaxDepth deep;
  // a final line feed is added when missing), replacing any record of that
  // name, and returns its listing entry. Deeper JSON is refused with
  // json::kErrTooDeep.
  base::Result<Record> Save(const std::string& schema, const std::string& name,
                            std::string_view data);
  // Removes the record; error when it does not exist or cannot be removed.
  base::Status Delete(const std::string& schema, const std::string& name);
  // Number of ".json" files in all schema folders, names unchecked; 0 when
  // the records directory cannot be read.
  int64_t Count() const;
  // Absolute path of the records directory.
  const std::string& Dir() const { return dir_; }
  // Conditions met while seeding, in the order met.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  Store(std::string dir, Examples examples);

  void seed();
  void removeTempLeftovers();
  // <dir>/<schema>/<name>.json, or the name error.
  base::Result<std::string> path(const std::string& schema, const std::string& name) const;
  bool shipped(const std::string& schema, const std::string& name) const;
  Record recordFor(const std::string& schema, const std::string& name,
                   const std::string& file) const;

  // Constant after construction.
  const std::string dir_;
  const Examples examples_;
  std::vector<std::string> warnings_;  // filled by seed() before sharing

  // Serialises writers against readers of the directory tree; it guards the
  // files, not a field.
  mutable base::SharedMutex mu_;
};

}  // namespace records

#endif  // QARV_RECORDS_RECORDS_H_
