// SPDX-License-Identifier: Apache-2.0

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <utility>

#include "base/files.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "json/json.h"
#include "records/records.h"

namespace records {

namespace {

// Implements the record store declared in records.h. Open makes the directory absolute, creates
// it, clears temporary leftovers and seeds schemas that have no folder, all before the store is
// shared. Read, Save and Delete check both names through path(), and List checks the schema name,
// before any lock is taken. Readers (List, Read, Count) then hold mu_ shared and writers (Save,
// Delete) hold it exclusive. Seeding and Save both write through WriteRecordFile, and a listing
// entry comes from lstat on the record's own file.
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr std::string_view kExtension = ".json";

// Compares byte ranges directly, so the result does not depend on the locale, and a byte of a
// multi-byte UTF-8 character never counts as a letter or digit.
bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// The entries of `dir`, typed without following symbolic links. A missing
// `dir` carries base::kErrNotExist.
base::Result<std::vector<DirEntry>> ReadDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Status::FromErrno("open " + dir, ec.value());
  std::vector<DirEntry> entries;
  // increment(ec) does not throw: a failure partway through ends the loop with ec set, and it is
  // reported below as a readdir error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status types a symbolic link as the link itself, so a link to a folder is not a
    // directory here. An entry whose type cannot be read also ends up as not a directory, because
    // type_ec is not consulted.
    const bool is_dir = fs::is_directory(it->symlink_status(type_ec));
    entries.push_back({it->path().filename().string(), is_dir});
  }
  if (ec) return base::Status::FromErrno("readdir " + dir, ec.value());
  return entries;
}

// localtime_r fills tm_gmtoff with the local offset from UTC in effect at that instant, so the
// stamp carries that zone. For example, 3600 prints as "+01:00". If localtime_r fails, `local`
// stays zeroed and the offset is 0.
base::Timestamp LocalTime(const struct timespec& when) {
  struct tm local{};
  localtime_r(&when.tv_sec, &local);
  return base::Timestamp::FromUnix(when.tv_sec, static_cast<int32_t>(when.tv_nsec),
                                   static_cast<int32_t>(local.tm_gmtoff));
}

// The record's text as stored: ending in exactly the line feed it had, or
// one added.
std::string WithFinalLineFeed(std::string_view data) {
  std::string out(data);
  // "{}" becomes "{}\n", while "{}\n" and "{}\n\n" are kept as they are. An empty input stays
  // empty.
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  return out;
}

// Rewrites `path` whole through a temporary file and a rename, so that a
// crash while saving leaves the old record or the new one, never a cut one.
base::Status WriteRecordFile(const std::string& path, std::string_view data) {
  return base::WriteFileAtomic(path, WithFinalLineFeed(data), kFileMode);
}

base::Status NotSchemaName(const std::string& schema) {
  return base::Status::Error("records: " + base::Quote(schema) + " is not a schema name");
}

base::Status NoRecord(const std::string& schema, const std::string& name) {
  return base::Status::Error("records: no record " + schema + "/" + name);
}

}  // namespace

bool IsSchemaName(std::string_view schema) {
  // The length limit counts bytes, and only ASCII bytes can pass the check below.
  if (schema.empty() || schema.size() > 64) return false;
  return std::all_of(schema.begin(), schema.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '_'; });
}

bool IsRecordName(std::string_view name) {
  // The first character must be a letter or digit, which turns away ".", "..", " lead" and "-x".
  // It also turns away "_x", which IsSchemaName accepts.
  if (name.empty() || name.size() > 64 || !IsAsciiAlnum(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return IsAsciiAlnum(c) || c == ' ' || c == '_' || c == '.' || c == '-';
  });
}

void Record::WriteJson(base::JsonWriter& out) const {
  out.BeginObject()
      .Key("name").String(name)
      .Key("schema").String(schema)
      .Key("shipped").Bool(shipped)
      .Key("modified").String(modified.Rfc3339Nano())
      .Key("size").Int(size)
      .EndObject();
}

Store::Store(std::string dir, Examples examples)
    : dir_(std::move(dir)), examples_(std::move(examples)) {}

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir, Examples examples) {
  // A relative `dir` is resolved against the working directory here, so Dir() and every later path
  // are absolute.
  base::Result<std::string> absolute = base::AbsolutePath(dir);
  // Only asking for the working directory can fail here; the message names
  // that call.
  if (!absolute.ok()) return absolute.status().Wrap("getwd").Wrap("records: resolve " + dir);
  // Missing parents are created as well. This is the only failure that makes Open return an error.
  if (base::Status made = base::MakeDirs(*absolute, kDirMode); !made.ok()) {
    return made.Wrap("records: create " + *absolute);
  }
  // The constructor is private, so std::make_unique cannot call it and the store is built with
  // new.
  std::unique_ptr<Store> store(new Store(*std::move(absolute), std::move(examples)));
  store->removeTempLeftovers();
  store->seed();
  return store;
}

// Saves write a temporary file and rename it into place; a crash between the
// two leaves the temporary file in the schema's folder.
void Store::removeTempLeftovers() {
  base::Result<std::vector<DirEntry>> folders = ReadDir(dir_);
  // An unreadable directory is skipped silently, and errors from removing leftovers are dropped,
  // so cleanup never stops Open.
  if (!folders.ok()) return;
  for (const DirEntry& folder : *folders) {
    if (folder.is_dir) (void)base::RemoveTempLeftoversIn(base::JoinPath(dir_, folder.name));
  }
}

// Runs inside Open, before the store is shared, so it takes no lock. A schema
// is seeded only while it has no folder: a person who deletes a shipped record
// keeps it deleted, and deleting the folder brings the examples back.
void Store::seed() {
  for (const auto& [schema, variants] : examples_) {
    // Invalid schema or record names are skipped without a warning, so examples under such names
    // are simply never stored.
    if (!IsSchemaName(schema)) continue;
    const std::string folder = base::JoinPath(dir_, schema);
    base::Result<bool> exists = base::PathExists(folder);
    if (!exists.ok()) {
      warnings_.push_back("records: " + schema + ": " + exists.status().message());
      continue;
    }
    // A folder that exists counts as seeded even when it is empty.
    if (*exists) continue;
    // Once the folder is made, later opens treat the schema as seeded, so examples whose writes
    // fail here are not retried.
    if (base::Status made = base::MakeDirs(folder, kDirMode); !made.ok()) {
      warnings_.push_back("records: create " + folder + ": " + made.message());
      continue;
    }
    for (const auto& [name, data] : variants) {
      if (!IsRecordName(name)) continue;
      const std::string file = base::JoinPath(folder, name + std::string(kExtension));
      // Example texts are not passed through json::Check, unlike the data given to Save.
      if (base::Status written = WriteRecordFile(file, data); !written.ok()) {
        warnings_.push_back("records: seed " + schema + "/" + name + ": " + written.message());
      }
    }
  }
}

base::Result<std::string> Store::path(const std::string& schema, const std::string& name) const {
  if (!IsSchemaName(schema)) return NotSchemaName(schema);
  if (!IsRecordName(name)) {
    return base::Status::Error("records: " + base::Quote(name) +
                               " is not a usable record name \u2014 letters, digits, space, "
                               ". _ - only");
  }
  // For example, ("ping_request", "mine") gives <dir>/ping_request/mine.json.
  return base::JoinPath(base::JoinPath(dir_, schema), name + std::string(kExtension));
}

bool Store::shipped(const std::string& schema, const std::string& name) const {
  const auto variants = examples_.find(schema);
  // The match is by exact schema key and variant name; the record's content plays no part.
  return variants != examples_.end() && variants->second.count(name) > 0;
}

Record Store::recordFor(const std::string& schema, const std::string& name,
                        const std::string& file) const {
  // modified stays zero and size stays 0 when lstat fails. lstat describes a symbolic link itself,
  // not its target.
  Record record{name, schema, shipped(schema, name), {}, 0};
  struct stat st{};
  if (::lstat(file.c_str(), &st) == 0) {
    record.modified = LocalTime(st.st_mtim);
    record.size = st.st_size;
  }
  return record;
}

base::Result<std::vector<Record>> Store::List(const std::string& schema) const {
  if (!IsSchemaName(schema)) return NotSchemaName(schema);
  const std::string folder = base::JoinPath(dir_, schema);
  std::vector<Record> out;
  {
    // The lock covers the directory read and each lstat; the sort below runs after it is released.
    base::ReaderLock lock(&mu_);
    base::Result<std::vector<DirEntry>> entries = ReadDir(folder);
    if (!entries.ok()) {
      // A missing folder is an empty listing. A file standing where the folder should be is an
      // error.
      if (entries.status().Is(base::kErrNotExist)) return out;
      return entries.status().Wrap("records: list " + schema);
    }
    for (const DirEntry& entry : *entries) {
      // ends_with is case-sensitive, so "UPPER.JSON" is skipped, and so is a folder named
      // "sub.json".
      if (entry.is_dir || !entry.name.ends_with(kExtension)) continue;
      const std::string stem = entry.name.substr(0, entry.name.size() - kExtension.size());
      // Stems that fail the name rule, such as "_hidden", are left out here even though Count
      // includes them.
      if (!IsRecordName(stem)) continue;
      out.push_back(recordFor(schema, stem, base::JoinPath(folder, entry.name)));
    }
  }
  // Shipped records come first, then names in std::string byte order. For example, zeta (shipped),
  // B, a 1, b: 'B' is 0x42, below 'a' at 0x61.
  std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
    if (a.shipped != b.shipped) return a.shipped;
    return a.name < b.name;
  });
  return out;
}

base::Result<std::string> Store::Read(const std::string& schema, const std::string& name) const {
  base::Result<std::string> file = path(schema, name);
  // A bad name returns before the lock is taken and before the disk is touched.
  if (!file.ok()) return file.status();
  base::ReaderLock lock(&mu_);
  base::Result<std::string> data = base::ReadFile(*file);
  if (!data.ok()) {
    // Only a missing file becomes NoRecord. Other causes, such as a folder at the record's path,
    // keep their message under a wrapping prefix.
    if (data.status().Is(base::kErrNotExist)) return NoRecord(schema, name);
    return data.status().Wrap("records: read " + schema + "/" + name);
  }
  return data;
}

base::Result<Record> Store::Save(const std::string& schema, const std::string& name,
                                 std::string_view data) {
  base::Result<std::string> file = path(schema, name);
  if (!file.ok()) return file.status();
  // The check runs before the lock, so parsing a large payload does not hold up other callers. It
  // also runs before MakeDirs, so refused data never creates a folder.
  if (base::Status checked = json::Check(data); !checked.ok()) {
    // A record is what the console sends: it is refused here for the depth
    // at which a send would refuse it.
    if (checked.Is(json::kErrTooDeep)) return checked.Wrap("records");
    // Every other parse error collapses into this one message, and its cause is dropped.
    return base::Status::Error("records: payload is not valid JSON");
  }
  base::WriterLock lock(&mu_);
  const std::string folder = base::JoinPath(dir_, schema);
  // A schema first used by Save gets its folder here. A regular file in the way makes this fail.
  if (base::Status made = base::MakeDirs(folder, kDirMode); !made.ok()) {
    return made.Wrap("records: create " + folder);
  }
  if (base::Status written = WriteRecordFile(*file, data); !written.ok()) {
    return written.Wrap("records: write " + schema + "/" + name);
  }
  // The entry is read back from the file, so size counts the added line feed: {"mine":true} is 13
  // bytes, and 14 once saved.
  return recordFor(schema, name, *file);
}

base::Status Store::Delete(const std::string& schema, const std::string& name) {
  base::Result<std::string> file = path(schema, name);
  if (!file.ok()) return file.status();
  base::WriterLock lock(&mu_);
  // A missing schema folder also yields ENOENT, so an unknown schema reports "no record".
  if (::unlink(file->c_str()) != 0) {
    if (errno == ENOENT) return NoRecord(schema, name);
    return base::Status::FromErrno("remove " + *file, errno)
        .Wrap("records: delete " + schema + "/" + name);
  }
  return base::Status::Ok();
}

int64_t Store::Count() const {
  // Every ".json" non-directory counts, whatever its name and whatever its folder's name. Files
  // lying directly in dir_ are ignored.
  base::ReaderLock lock(&mu_);
  base::Result<std::vector<DirEntry>> folders = ReadDir(dir_);
  if (!folders.ok()) return 0;
  int64_t count = 0;
  for (const DirEntry& folder : *folders) {
    if (!folder.is_dir) continue;
    base::Result<std::vector<DirEntry>> entries = ReadDir(base::JoinPath(dir_, folder.name));
    // A folder that cannot be read adds nothing to the total.
    if (!entries.ok()) continue;
    count += std::count_if(entries->begin(), entries->end(), [](const DirEntry& entry) {
      return !entry.is_dir && entry.name.ends_with(kExtension);
    });
  }
  return count;
}

}  // namespace records
