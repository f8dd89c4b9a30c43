// SPDX-License-Identifier: Apache-2.0

// The command-line option set: options are defined with a target, a default
// and a help text, then parsed in one go.
//
// Options take one or two leading dashes ("-port", "--port"); a value
// follows as the next word or joined by "=" ("--port 9443", "--port=9443").
// A boolean option alone means true and takes "=false" to be switched off.
// Parsing stops at the first word that is not an option, or after a lone
// "--"; that word and the rest are left unparsed.

#ifndef QARV_NODEAPP_FLAGS_H_
#define QARV_NODEAPP_FLAGS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/status.h"

namespace nodeapp {

// Returned by Parse for "-h", "-help" (unless defined as options), after the
// usage text was written.
inline const base::Sentinel kErrHelp{"flag: help requested"};

class FlagSet {
 public:
  // `name` heads the usage text; `output` receives the parse error and the
  // usage text when parsing fails.
  FlagSet(std::string name, std::function<void(std::string_view)> output);

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each sets `*target` to `default_value` now and to the parsed value in
  // Parse. `name` is given without dashes; defining a name twice is a
  // programming error and aborts.
  void Int(std::string name, int64_t* target, int64_t default_value, std::string help);
  void String(std::string name, std::string* target, std::string default_value, std::string help);
  void Bool(std::string name, bool* target, bool default_value, std::string help);
  // Each use of the option appends its value to `*target`, which starts
  // empty.
  void StringList(std::string name, std::vector<std::string>* target, std::string help);

  // Parses `args` (without the program path). On failure writes the error
  // message and the usage text to the output and returns the error; for a
  // help request writes the usage alone and returns kErrHelp.
  base::Status Parse(const std::vector<std::string>& args);

  // The words left after parsing stopped.
  const std::vector<std::string>& Rest() const { return rest_; }

  // A first line naming the program, then one line per option in the order
  // defined: name, value type, help text and the default where it is not
  // zero, empty or false.
  std::string Usage() const;

  // The same options for a manual page, in roff with the man macros: one
  // tagged paragraph each (name and value type, then the help text and the
  // default as Usage shows them), in the order defined.
  std::string ManualEntries() const;

 private:
  enum class Kind { kInt, kString, kBool, kStringList };
  struct Flag {
    std::string name;
    Kind kind;
    void* target;
    std::string default_text;  // as shown in the usage text; empty for none
    std::string help;
  };

  void define(Flag flag);
  const Flag* find(std::string_view name) const;
  // Parses without writing anything.
  base::Status parseQuietly(const std::vector<std::string>& args);
  static base::Status set(const Flag& flag, std::string_view value);
  // "int" or "string" for an option that takes a value; empty for a boolean.
  static std::string_view valueType(Kind kind);
  // The help text, then the default where there is one.
  static std::string helpWithDefault(const Flag& flag);

  std::string name_;
  std::function<void(std::string_view)> output_;
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
};

// `text` as a 64-bit integer: optional sign, then decimal, "0x" hexadecimal,
// "0o" or leading-"0" octal, or "0b" binary, with "_" allowed between
// digits. Fails with "parse error" or "value out of range".
base::Result<int64_t> ParseInt(std::string_view text);

}  // namespace nodeapp

#endif  // QARV_NODEAPP_FLAGS_H_
