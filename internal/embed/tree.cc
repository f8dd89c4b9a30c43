// SPDX-License-Identifier: Apache-2.0

#include "embed/tree.h"

#include <algorithm>

namespace embed {

namespace {

// The directory path as a stored prefix: "" for the root, else "dir/".
std::string dirPrefix(std::string_view dir) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return {};
  std::string prefix(dir);
  prefix.push_back('/');
  return prefix;
}

}  // namespace

Tree::Tree(std::span<const File> files) : files_(files) {}

Tree Tree::FromMap(const std::map<std::string, std::string>& files) {
  struct Storage {
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    std::vector<File> files;
  };
  auto storage = std::make_shared<Storage>();
  storage->paths.reserve(files.size());
  storage->contents.reserve(files.size());
  storage->files.reserve(files.size());
  // std::map iterates in byte-wise key order, which is the order the
  // lookups expect.
  for (const auto& [path, content] : files) {
    storage->paths.push_back(path);
    storage->contents.push_back(content);
    storage->files.push_back(File{storage->paths.back(), storage->contents.back()});
  }
  std::span<const File> span(storage->files);
  return Tree(span, std::move(storage), "");
}

std::string Tree::fullPath(std::string_view path) const {
  std::string full = prefix_;
  full.append(path);
  return full;
}

std::span<const File> Tree::filesUnder(std::string_view start) const {
  auto first = std::lower_bound(files_.begin(), files_.end(), start,
                                [](const File& file, std::string_view key) { return file.path < key; });
  auto last = first;
  while (last != files_.end() && last->path.starts_with(start)) ++last;
  return std::span<const File>(first, last);
}

std::optional<std::string_view> Tree::Read(std::string_view path) const {
  const std::string full = fullPath(path);
  std::span<const File> candidates = filesUnder(full);
  if (candidates.empty() || candidates.front().path != full) return std::nullopt;
  return candidates.front().data;
}

bool Tree::IsDir(std::string_view path) const {
  return !filesUnder(fullPath(dirPrefix(path))).empty();
}

std::optional<std::vector<Entry>> Tree::List(std::string_view dir) const {
  const std::string start = fullPath(dirPrefix(dir));
  std::span<const File> under = filesUnder(start);
  if (under.empty() && !start.empty()) return std::nullopt;
  std::vector<Entry> entries;
  for (const File& file : under) {
    std::string_view rest = file.path.substr(start.size());
    const size_t slash = rest.find('/');
    Entry entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    // Files below one sub-directory are adjacent in path order, so checking
    // the last entry is enough to list each directory once.
    if (!entries.empty() && entries.back() == entry) continue;
    entries.push_back(std::move(entry));
  }
  // Path order is not name order ("a-b" sorts before "a/x" but after "a"),
  // so the names are sorted on their own.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

Tree Tree::Sub(std::string_view dir) const {
  std::string start = fullPath(dirPrefix(dir));
  return Tree(filesUnder(start), owner_, std::move(start));
}

}  // namespace embed
