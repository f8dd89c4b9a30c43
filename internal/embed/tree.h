// SPDX-License-Identifier: Apache-2.0

// Read-only file trees carried inside the program.
//
// A directory of the source tree becomes part of the binary with the CMake
// function
//
//   qarv_embed_tree(<target> <symbol> <dir> [PREFIX <prefix>])
//
// which defines the static library <target> and, in the generated header
// "embedded/<symbol>.h", the function `embed::Tree embedded::<symbol>()`.
// Every file below <dir> is in the tree under its path relative to <dir>
// (with "<prefix>/" in front when PREFIX is given); files and directories
// whose names begin with "." are left out. Directories exist only through
// the files below them, so an empty directory is not in the tree.
//
// Paths use "/" and have no leading "/" and no "." or ".." segments; a
// lookup matches the stored path exactly, so no path can reach outside the
// tree. A Tree is immutable and safe for concurrent use.

#ifndef QARV_EMBED_TREE_H_
#define QARV_EMBED_TREE_H_

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace embed {

struct File {
  std::string_view path;
  std::string_view data;
};

// One name inside a directory.
struct Entry {
  std::string name;
  bool is_dir = false;

  bool operator==(const Entry&) const = default;
};

class Tree {
 public:
  // The empty tree.
  Tree() = default;

  // A tree over `files`, which are sorted by path (byte-wise, ascending)
  // and outlive the tree and every view made from it.
  explicit Tree(std::span<const File> files);

  // A tree that owns copies of `files` (path -> content), for trees built at
  // run time such as test fixtures.
  static Tree FromMap(const std::map<std::string, std::string>& files);

  // The content of the file at `path`, or nothing when no file has that
  // path (a directory is no file).
  std::optional<std::string_view> Read(std::string_view path) const;

  // Whether `path` names a directory, that is, holds at least one file.
  // "" is the root.
  bool IsDir(std::string_view path) const;

  // The entries directly inside the directory `dir` ("" for the root), in
  // ascending byte-wise order of their names; nothing when `dir` is no
  // directory of the tree. The root of an empty tree lists as empty.
  std::optional<std::vector<Entry>> List(std::string_view dir) const;

  // The part of the tree below the directory `dir`, with paths relative to
  // it; empty when `dir` holds nothing.
  Tree Sub(std::string_view dir) const;

 private:
  Tree(std::span<const File> files, std::shared_ptr<const void> owner, std::string prefix)
      : files_(files), owner_(std::move(owner)), prefix_(std::move(prefix)) {}

  // `path` as stored: prefix_ + path.
  std::string fullPath(std::string_view path) const;
  // The files whose stored path starts with `start`.
  std::span<const File> filesUnder(std::string_view start) const;

  std::span<const File> files_;
  std::shared_ptr<const void> owner_;  // keeps FromMap's storage alive
  std::string prefix_;                 // "" or a directory path ending in "/"
};

}  // namespace embed

#endif  // QARV_EMBED_TREE_H_
