// SPDX-License-Identifier: Apache-2.0

// The peer file with any content. Opening it never fails for a readable file:
// one that does not read is kept aside whole; whatever is kept is written
// back by the next change and read again with every peer, address and key it
// had.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "peers/peers.h"
#include "tests/support/temp_dir.h"

namespace {

std::string ScratchFile() {
  static const testsupport::TempDir dir("qarv-fuzz-peers");
  return dir / "qarv-peers.json";
}

std::unique_ptr<peers::Store> MustOpen(const std::string& path) {
  base::Result<std::unique_ptr<peers::Store>> store = peers::Store::Open(path);
  if (!store.ok()) std::abort();
  return std::move(*store);
}

// Removes what Open kept aside, so that the scratch directory holds only
// the peer file; true when the one file kept aside holds `content`.
bool ClearKeptAside(const std::string& path, std::string_view content) {
  bool kept = false;
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".unreadable-") == std::string::npos) continue;
    base::Result<std::string> text = base::ReadFile(entry.path());
    kept = text.ok() && *text == content;
    std::filesystem::remove(entry.path());
  }
  return kept;
}

// Only warnings about addresses that fail the address rule stay with a
// peer across a rewrite: the peer is kept as it was given.
bool OnlyAddressWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    if (warning.rfind("address of peer ", 0) != 0) return false;
  }
  return true;
}

bool SamePeers(const std::vector<peers::Peer>& a, const std::vector<peers::Peer>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].address != b[i].address ||
        a[i].public_key_pem != b[i].public_key_pem || a[i].kid != b[i].kid ||
        a[i].node_id != b[i].node_id || a[i].last_seen.Rfc3339Nano() != b[i].last_seen.Rfc3339Nano() ||
        a[i].HasKey() != b[i].HasKey() || a[i].learned != b[i].learned) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = ScratchFile();
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  if (!base::WriteFile(path, content, 0644).ok()) std::abort();

  std::unique_ptr<peers::Store> store = MustOpen(path);
  const bool kept_aside = ClearKeptAside(path, content);
  const std::vector<peers::Peer> loaded = store->List();
  // A file that did not read is kept, as it was, under another name.
  // Anchored at the start: a peer's name may itself hold the phrase.
  const bool unreadable = !store->Warnings().empty() &&
                          store->Warnings().front().rfind("qarv-peers.json is not valid JSON (", 0) == 0;
  if (kept_aside != unreadable) {
    std::abort();
  }
  for (const peers::Peer& peer : loaded) {
    if (peer.name.empty() || peer.address.empty()) std::abort();
    if (peer.HasKey() == peer.public_key_pem.empty()) std::abort();
  }

  // A Delete of a name no peer has writes nothing, so force the rewrite
  // with one that exists.
  if (loaded.empty()) return 0;
  peers::Peer first = loaded.front();
  const std::string first_name = first.name;
  base::Result<bool> deleted = store->Delete(first_name);
  if (!deleted.ok() || !*deleted) std::abort();
  std::unique_ptr<peers::Store> reread = MustOpen(path);
  if (!OnlyAddressWarnings(reread->Warnings())) std::abort();
  std::vector<peers::Peer> expected(loaded.begin() + 1, loaded.end());
  if (!SamePeers(reread->List(), expected)) std::abort();
  return 0;
}
