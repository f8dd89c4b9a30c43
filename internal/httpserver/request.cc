// SPDX-License-Identifier: Apache-2.0

#include "httpserver/request.h"

#include <algorithm>

#include "base/strings.h"

namespace httpserver {

// Scans the fields in the order they were added, so after two Adds of the same name the earlier
// value wins. Empty text comes back both when the name is absent and when its value is empty; Has
// tells the two apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (base::EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return std::string();
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& field) { return base::EqualsIgnoringAsciiCase(field.first, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (base::EqualsIgnoringAsciiCase(key, name)) values.push_back(value);
  }
  return values;
}

// Del drops every field with this name, whatever its case, before Add appends. The new field
// therefore goes to the end of the list, not to where the old one stood.
void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return base::EqualsIgnoringAsciiCase(field.first, name); });
}

namespace {

// Returns -1 for any character that is not a hex digit, which PercentDecode takes as a malformed
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two characters must follow the '%'. For "a%4" (size 3) at i = 1, i + 2 = 3 >= 3, so the
      // text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'. Any byte can come out, a NUL or a '%'
      // included. The output is not decoded again, so "%2541" yields "%41".
      out.push_back(static_cast<char>(high * 16 + low));
      // Steps over the two hex digits; the loop's ++i then moves past the escape.
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Result<Request> Request::Make(Parts parts) {
  const std::string_view target = parts.target;
  if (target.empty() || target.front() != '/') return base::Status::Of(kErrBadTarget);
  // Without a '?', find gives npos, substr(0, npos) takes the whole target as the path and no
  // query is stored. The path is decoded with '+' kept, so a '+' in a path stays a plus.
  const size_t question = target.find('?');
  const std::string_view raw_path = target.substr(0, question);
  auto path = PercentDecode(raw_path, /*plus_is_space=*/false);
  // A NUL reaches no handler: nothing here needs one, and C interfaces below
  // the handlers would cut a name short at it.
  if (!path || path->find('\0') != std::string::npos) return base::Status::Of(kErrBadTarget);
  Request request(std::move(parts));
  request.raw_path_ = std::string(raw_path);
  request.path_ = std::move(*path);
  if (question != std::string_view::npos) request.raw_query_ = std::string(target.substr(question + 1));
  return request;
}

// Splits the raw query on '&' and decodes each key with '+' as a blank. The first pair whose key
// matches and whose value decodes is returned. A pair without '=' gives empty text, so "flag"
// yields "" rather than nothing.
std::optional<std::string> Request::Query(std::string_view name, bool plus_is_space) const {
  std::string_view rest = raw_query_;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Like Go's url.ParseQuery, a pair with a ";" or a bad escape is skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t equals = pair.find('=');
    auto key = PercentDecode(pair.substr(0, equals), true);
    // A key with a bad escape cannot match, so its pair is skipped.
    if (!key || *key != name) continue;
    auto value = PercentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1),
        plus_is_space);
    // A value with a bad escape does not end the search; a later pair with the same name can still
    // answer.
    if (value) return value;
  }
  return std::nullopt;
}

// Names compare exactly, with case, unlike header names.
std::string Request::PathValue(std::string_view name) const {
  for (const auto& [key, value] : path_values_) {
    if (key == name) return value;
  }
  return std::string();
}

// An existing name has its value replaced in place, so each name is held once and PathValue finds
// the newest value.
void Request::SetPathValue(std::string name, std::string value) {
  for (auto& [key, existing] : path_values_) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::move(name), std::move(value));
}

void Request::SetBody(std::string body, bool truncated) {
  parts_.body = std::move(body);
  parts_.body_truncated = truncated;
}

base::Result<std::string> Request::ReadBody(size_t limit) const {
  const std::string& body = parts_.body;
  // Fails only when the caller wants more than the server holds and the server stopped reading
  // early. With 1 MiB read and truncated, a limit of exactly 1 MiB returns it all, while 1 MiB + 1
  // fails.
  if (limit > body.size() && parts_.body_truncated) return base::Status::Of(kErrBodyTooLarge);
  // Untruncated "abcdef": a limit of 4 gives "abcd"; a limit of 100 gives all six bytes.
  return body.substr(0, std::min(limit, body.size()));
}

base::Result<std::string> Request::ReadBodyMax(size_t limit) const {
  const std::string& body = parts_.body;
  // Any truncation fails, however large the limit, since the full body is not at hand. "abcdef"
  // passes with 6 and fails with 5.
  if (body.size() > limit || parts_.body_truncated) return base::Status::Of(kErrBodyTooLarge);
  return body;
}

}  // namespace httpserver
