// SPDX-License-Identifier: Apache-2.0

#include "identity/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/data_files.h"
#include "base/files.h"
#include "json/json.h"
#include "base/json_indent.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "identity/internal.h"
#include "jws/openssl.h"

namespace identity {

namespace fs = std::filesystem;

namespace {

// Bounds are in bytes because the check below uses size(). A multi-byte character such as ü counts
// two or more toward them.
constexpr size_t kMinNodeID = 3;
constexpr size_t kMaxNodeID = 120;

// Returns an empty string on failure, and each caller chooses its own fallback.
std::string workingDir() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The system's temporary directory, as the platform names it.
std::string tempDir() {
  // An unset or empty TMPDIR both fall back to "/tmp".
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
}

// When canonical fails, for instance because the path does not exist yet, the path is returned as
// given, so it can still be compared lexically.
fs::path resolveLinks(const std::string& path) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  return ec ? fs::path(path) : resolved;
}

// Exactly three bytes, each in 'A'..'Z'. There is no trimming, so " CSU" and "csu" both fail.
bool isNodeType(std::string_view value) {
  if (value.size() != 3) return false;
  for (char c : value) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// Writes node_type then node_id as an indented object with a trailing newline. Tests compare the
// file against this exact form.
std::string nodeFileJson(const std::string& node_type, const std::string& node_id) {
  base::JsonWriter writer;
  writer.BeginObject().Key("node_type").String(node_type).Key("node_id").String(node_id).EndObject();
  return base::IndentJson(writer.str()) + "\n";
}

// A node id goes into a header of every delivery and into log lines: a line
// break would start a header or a line of its own.
bool hasControlCharacter(std::string_view text) {
  // Flags C0 controls (tab and line breaks included), DEL, and the two-byte UTF-8 form of C1
  // controls. For example, "P:X\xc2\x85" is caught at the 0xC2 byte.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F, the C1 controls, in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// Changes only ASCII a-z; every other byte is left as it is.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string Identity::Label() const { return node_type + " / " + node_id; }

// A kid shorter than 8 characters is returned whole, since substr stops at the end.
std::string Identity::ShortKid() const { return kid.substr(0, 8); }

base::Result<std::string> Identity::Sign(std::string_view payload) const {
  return jws::Sign(payload, key, kid);
}

// Returns the first non-empty value, or "" if all are empty. This is how the flag, stored value
// and defaults take precedence in resolveNodeName.
std::string firstNonEmpty(const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    if (!value.empty()) return value;
  }
  return "";
}

// With TMPDIR resolving to /t, "/t/inner" gives "inner" (true), "/t" gives "." (true),
// "/t-sibling" gives "../t-sibling" (false), and "/t/inner/../.." resolves to the parent, giving
// ".." (false).
bool isUnderTemp(const std::string& dir) {
  const fs::path temp = resolveLinks(tempDir());
  const fs::path target = resolveLinks(dir);
  // A relative and an absolute path cannot be related lexically, so the answer is false.
  if (temp.is_relative() != target.is_relative()) return false;
  const fs::path relative = target.lexically_normal().lexically_relative(temp.lexically_normal());
  // lexically_relative returns an empty path when no relative path exists between the two.
  if (relative.empty()) return false;
  const std::string text = relative.string();
  return !(text == ".." || text.rfind("../", 0) == 0);
}

std::string DefaultDir() {
  std::error_code ec;
  // /proc/self/exe names the running binary on Linux. If it cannot be read, the working directory
  // is used, or "." if that cannot be read either.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    const std::string cwd = workingDir();
    return cwd.empty() ? "." : cwd;
  }
  const std::string exe_dir = exe.parent_path().string();
  // When the working directory cannot be read, the executable's own directory is used even though
  // it lies under the temporary directory.
  if (isUnderTemp(exe_dir)) {
    const std::string cwd = workingDir();
    return cwd.empty() ? exe_dir : cwd;
  }
  return exe_dir;
}

// Any stat failure other than ENOENT, such as a permission error, is reported. Treating it as
// "absent" would make LoadOrCreate generate and write over a key it merely could not see.
base::Result<bool> fileExists(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Status::FromErrno("identity: stat " + path, errno);
}

base::Status writeFile(const std::string& path, std::string_view data, mode_t mode) {
  // Atomic replacement: a crash mid-write leaves the old file or the new
  // one, never a torn key, certificate or node file that would stop the
  // next start.
  return base::WriteFileAtomic(path, data, mode).Wrap("identity: write " + path);
}

base::Status resolveNodeName(Identity& id, const std::string& node_type,
                             const std::string& node_id, const std::string& default_node_type) {
  // Both stay empty when the file is missing, which makes the comparison at the end force a write.
  std::string stored_type, stored_id;
  base::Result<std::string> content = base::ReadFile(id.node_path);
  if (content.ok()) {
    base::Status decoded = json::DecodeFields(
        *content, {{"node_type", &stored_type}, {"node_id", &stored_id}});
    if (!decoded.ok()) {
      // The file is rewritten below with the derived name: what it held goes
      // aside first, for a person to look at.
      base::Result<std::string> aside = base::KeepAside(id.node_path);
      if (!aside.ok()) {
        return aside.status().Wrap("identity: keep the unreadable " + id.node_path + " aside");
      }
      id.warnings.push_back(std::string(base::kNodeFile) + " is not valid JSON (" +
                            decoded.message() + "); it was kept as " + *aside +
                            " and the node name was re-derived");
      // Clearing the values lets the defaults apply and guarantees the rewrite at the end, since
      // they no longer match the chosen name.
      stored_type.clear();
      stored_id.clear();
    }
  } else if (!content.status().Is(base::kErrNotExist)) {
    return content.status().Wrap("identity: read " + id.node_path);
  }

  // Precedence is flag, then stored value, then the caller's default, then "CSU". A stored "TMH"
  // therefore wins over a default of "EMH", while a flag wins over both.
  id.node_type = firstNonEmpty({node_type, stored_type, default_node_type, "CSU"});
  if (!isNodeType(id.node_type)) {
    return base::Status::Error("identity: node type " + base::Quote(id.node_type) +
                               " must be exactly three uppercase letters, like CSU or TMH");
  }
  // The fallback id is derived from the key: a kid beginning "3fa9c0d2" gives "P:NODE-3FA9C0D2".
  // This is why the kid must be set before this function runs.
  id.node_id = firstNonEmpty({node_id, stored_id, "P:NODE-" + upper(id.kid.substr(0, 8))});
  // The type is checked before the id, and the id's length before its characters, which decides
  // the message a caller sees when several rules fail.
  if (id.node_id.size() < kMinNodeID || id.node_id.size() > kMaxNodeID) {
    return base::Status::Error("identity: node id " + base::Quote(id.node_id) +
                               " must be 3 to 120 characters");
  }
  if (hasControlCharacter(id.node_id)) {
    return base::Status::Error("identity: node id " + base::Quote(id.node_id) +
                               " must not contain control characters");
  }
  // Nothing is written when both values already match. An unchanged file keeps its inode, its
  // mtime and any other members it holds.
  if (stored_type == id.node_type && stored_id == id.node_id) return base::Status::Ok();
  return writeFile(id.node_path, nodeFileJson(id.node_type, id.node_id), 0644);
}

base::Result<Identity> LoadOrCreate(const LoadOptions& options) {
  const std::string given = options.dir.empty() ? DefaultDir() : options.dir;
  base::Result<std::string> absolute = base::AbsolutePath(given);
  if (!absolute.ok()) return absolute.status().Wrap("identity: resolve " + given);
  // The directory is created before any file check, so a fresh path works on the first start.
  if (base::Status made = base::MakeDirs(*absolute, 0755); !made.ok()) {
    return made.Wrap("identity: create " + *absolute);
  }

  Identity id;
  id.dir = *absolute;
  id.key_path = base::JoinPath(id.dir, base::kKeyFile);
  id.cert_path = base::JoinPath(id.dir, base::kCertFile);
  id.node_path = base::JoinPath(id.dir, base::kNodeFile);
  // What a crash left of interrupted rewrites; a key's copy among them is
  // better gone than lying about.
  for (const std::string* path : {&id.key_path, &id.cert_path, &id.node_path}) {
    (void)base::RemoveTempLeftovers(*path);
  }

  // Both existence checks run before anything is written. A certificate without a key is refused
  // with nothing created, not even the node file.
  base::Result<bool> key_exists = fileExists(id.key_path);
  if (!key_exists.ok()) return key_exists.status();
  base::Result<bool> cert_exists = fileExists(id.cert_path);
  if (!cert_exists.ok()) return cert_exists.status();

  if (*key_exists) {
    base::Result<std::string> pem = base::ReadFile(id.key_path);
    if (!pem.ok()) return pem.status().Wrap("identity: read " + id.key_path);
    base::Result<jws::PrivateKey> key = jws::ParsePrivateKeyPEM(*pem);
    // WithMessage replaces only the text. The test expects the status to still report
    // jws::kErrNotP384Key.
    if (!key.ok()) {
      const base::Status& cause = key.status();
      return cause.WithMessage("identity: " + std::string(base::kKeyFile) + ": " +
                               cause.message() + " (ES384 requires an ECDSA P-384 key)");
    }
    id.key = *key;
  } else if (*cert_exists) {
    return base::Status::Error(
        "identity: " + std::string(base::kCertFile) + " exists but " +
        std::string(base::kKeyFile) +
        " does not — a certificate cannot sign; restore the matching private key or remove "
        "the certificate to generate a new pair");
  } else {
    // A new key is written with mode 0600 before it is used. created lists it ahead of the
    // certificate.
    base::Result<jws::PrivateKey> key = jws::GenerateKey();
    if (!key.ok()) return key.status().Wrap("identity: generate key");
    base::Result<std::string> pem = jws::EncodePrivateKeyPEM(*key);
    if (!pem.ok()) return pem.status();
    if (base::Status written = writeFile(id.key_path, *pem, 0600); !written.ok()) return written;
    id.key = *key;
    id.created.push_back(id.key_path);
  }

  // The kid must exist before resolveNodeName, which derives the default node id from it.
  base::Result<std::string> public_pem = jws::EncodePublicKeyPEM(id.key.Public());
  if (!public_pem.ok()) return public_pem.status();
  id.public_key_pem = *public_pem;
  base::Result<std::string> kid = jws::Kid(id.key.Public());
  if (!kid.ok()) return kid.status();
  id.kid = *kid;

  // The name is settled before the certificate because buildCert puts node_type and node_id into
  // the subject.
  if (base::Status named = resolveNodeName(id, options.node_type, options.node_id,
                                                 options.default_node_type);
      !named.ok()) {
    return named;
  }

  // cert_exists was read at the start. When a certificate exists, options.hosts is ignored and the
  // file is never rewritten.
  if (*cert_exists) {
    if (base::Status loaded = loadCert(id); !loaded.ok()) return loaded;
  } else {
    if (base::Status made = createCert(id, options.hosts); !made.ok()) return made;
    id.created.push_back(id.cert_path);
  }

  // The TLS pair is encoded from the objects in memory. For a loaded or created certificate,
  // tls.cert_pem equals the file's contents, as the tests check.
  base::Result<std::string> cert_der = jws::DerOf(id.cert.get());
  if (!cert_der.ok()) return cert_der.status().Wrap("identity: build TLS certificate");
  base::Result<std::string> cert_pem = jws::EncodeCertificatePEM(id.cert.get());
  if (!cert_pem.ok()) return cert_pem.status().Wrap("identity: build TLS certificate");
  base::Result<std::string> key_pem = jws::EncodePrivateKeyPEM(id.key);
  if (!key_pem.ok()) return key_pem.status().Wrap("identity: build TLS certificate");
  id.tls = TlsPair{*cert_pem, *key_pem};

  // The fingerprint is computed over the DER encoding of the certificate in id.cert.
  id.fingerprint = jws::Fingerprint(*cert_der);
  return id;
}

}  // namespace identity
