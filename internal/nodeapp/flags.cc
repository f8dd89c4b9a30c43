// SPDX-License-Identifier: Apache-2.0

#include "nodeapp/flags.h"

#include <cstdlib>
#include <algorithm>
#include <limits>
#include <optional>

#include "base/quote.h"

namespace nodeapp {

namespace {

// Digit value for bases up to 36. Anything else gives 99, which the caller's `digit >= base` check
// rejects in every base; underscores are skipped before this is called.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// ASCII-only lowercasing that does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Underscores may only separate digits, or a base prefix from a digit.
bool underscoresOK(std::string_view text) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  // A 0b, 0o or 0x prefix counts as a digit, so "0x_ff" passes. "_1" fails because the start state
  // is '^', not '0'.
  if (text.size() >= 2 && text[0] == '0' &&
      (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Letters a-f count as digits only after 0x. In other bases a letter moves the state to '!',
    // so "1e3" passes here and is refused later by ParseInt's digit check.
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore followed by a non-digit fails, as in "1_e".
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore fails, as in "1_".
  return saw != '_';
}

// "true" for 1, t, T, TRUE, true, True; "false" likewise; else nothing.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// `text` as roff prints it literally: backslashes escaped, and the dashes
// of a word that begins with one (an option, a negative number) written as
// minus signs, which man renders as the character one types, never as a
// hyphen.
std::string roffText(std::string_view text) {
  std::string out;
  bool option_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool word_start = i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' || text[i - 1] == '"';
    // Once a word begins with a dash, option_word stays set until the next space or newline. So
    // every dash of "--data-dir" becomes \-, while "self-signed" keeps its hyphen because its dash
    // does not start a word.
    if (c == ' ' || c == '\n') option_word = false;
    if (c == '-' && (word_start || option_word)) {
      option_word = true;
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '\n') {  // the next line could read as a request
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// `text` as one line of running text: roffText, and a leading "." or "'"
// kept from reading as a request.
std::string roffLine(std::string_view text) {
  const std::string line = roffText(text);
  // "\&" is a zero-width escape, so roff prints the dot or quote instead of reading the line as a
  // request.
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) return "\\&" + line;
  return line;
}

}  // namespace

base::Result<int64_t> ParseInt(std::string_view text) {
  const base::Status syntax = base::Status::Error("parse error");
  bool negative = false;
  std::string_view rest = text;
  // The sign is stripped before the underscore check, so "-1_000" is checked as "1_000".
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (!underscoresOK(rest)) return syntax;
  int base = 10;
  // A lone "0" stays decimal. "010" keeps its leading 0 and reads as octal 8, "08" fails because 8
  // is not an octal digit, and "0x" leaves no digits and fails at any_digit.
  if (rest.size() >= 2 && rest[0] == '0') {
    switch (lower(rest[1])) {
      case 'x': base = 16; rest.remove_prefix(2); break;
      case 'o': base = 8; rest.remove_prefix(2); break;
      case 'b': base = 2; rest.remove_prefix(2); break;
      default: base = 8; break;  // the leading 0 is an octal digit itself
    }
  }
  uint64_t magnitude = 0;
  bool any_digit = false;
  bool overflow = false;
  for (char c : rest) {
    if (c == '_') continue;
    const int digit = digitValue(c);
    if (digit >= base) return syntax;
    any_digit = true;
    // The value still fits when magnitude*base + digit <= max, which holds exactly when magnitude
    // <= (max - digit)/base. After an overflow the loop keeps scanning, so a later bad character
    // still reports "parse error" rather than "value out of range".
    if (magnitude > (std::numeric_limits<uint64_t>::max() - uint64_t(digit)) / uint64_t(base)) {
      overflow = true;
    } else {
      magnitude = magnitude * uint64_t(base) + uint64_t(digit);
    }
  }
  if (!any_digit) return syntax;
  // A negative value may reach 2^63. The unsigned negation 0 - 2^63 wraps to 2^63, which converts
  // to INT64_MIN, so "-9223372036854775808" parses.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  if (overflow || magnitude > limit) return base::Status::Error("value out of range");
  return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

FlagSet::FlagSet(std::string name, std::function<void(std::string_view)> output)
    : name_(std::move(name)), output_(std::move(output)) {}

void FlagSet::define(Flag flag) {
  // Names must be unique, which lets find return the first match.
  if (find(flag.name) != nullptr) std::abort();
  flags_.push_back(std::move(flag));
}

void FlagSet::Int(std::string name, int64_t* target, int64_t default_value, std::string help) {
  *target = default_value;
  // A zero default gets no default text, so Usage omits it; -3 shows as "(default -3)".
  define({std::move(name), Kind::kInt, target,
          default_value == 0 ? "" : std::to_string(default_value), std::move(help)});
}

void FlagSet::String(std::string name, std::string* target, std::string default_value,
                     std::string help) {
  *target = default_value;
  // The default is shown quoted, e.g. auto as "auto".
  define({std::move(name), Kind::kString, target,
          default_value.empty() ? "" : base::Quote(default_value), std::move(help)});
}

void FlagSet::Bool(std::string name, bool* target, bool default_value, std::string help) {
  *target = default_value;
  // A false default shows nothing; a true one shows "(default true)".
  define({std::move(name), Kind::kBool, target, default_value ? "true" : "", std::move(help)});
}

void FlagSet::StringList(std::string name, std::vector<std::string>* target, std::string help) {
  // The list starts empty and gains one entry per use in parse.
  target->clear();
  define({std::move(name), Kind::kStringList, target, "", std::move(help)});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

base::Status FlagSet::set(const Flag& flag, std::string_view value) {
  // Builds the message for an unparsable int. ParseInt's own message ("parse error" or "value out
  // of range") becomes the reason.
  const auto invalid = [&](const std::string& why) {
    return base::Status::Error("invalid value " + base::Quote(value) + " for flag -" + flag.name +
                               ": " + why);
  };
  switch (flag.kind) {
    case Kind::kInt: {
      base::Result<int64_t> number = ParseInt(value);
      if (!number.ok()) return invalid(number.status().message());
      *static_cast<int64_t*>(flag.target) = *number;
      return base::Status::Ok();
    }
    case Kind::kString:
      *static_cast<std::string*>(flag.target) = std::string(value);
      return base::Status::Ok();
    case Kind::kStringList:
      // Each use appends the value whole; nothing here splits it.
      static_cast<std::vector<std::string>*>(flag.target)->emplace_back(value);
      return base::Status::Ok();
    case Kind::kBool: {
      std::optional<bool> truth = parseBool(value);
      if (!truth) {
        return base::Status::Error("invalid boolean value " + base::Quote(value) + " for -" +
                                   flag.name + ": parse error");
      }
      *static_cast<bool*>(flag.target) = *truth;
      return base::Status::Ok();
    }
  }
  return base::Status::Ok();
}

base::Status FlagSet::parseQuietly(const std::vector<std::string>& args) {
  // Cleared first, so after a failed parse Rest() is empty rather than holding an earlier run's
  // words.
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view word = args[i];
    // Parsing stops at the first word that is not an option, and that word becomes the first of
    // rest_.
    if (word.size() < 2 || word[0] != '-') break;  // "-" alone is a value, not an option
    size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view body = word.substr(dashes);
    // Refuses three dashes ("---port=1") and an empty name ("-=1").
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return base::Status::Error("bad flag syntax: " + std::string(word));
    }
    const size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const Flag* flag = find(name);
    if (flag == nullptr) {
      // "-h" and "-help" ask for help only when no option with that name is defined.
      if (name == "h" || name == "help") return base::Status::Of(kErrHelp);
      return base::Status::Error("flag provided but not defined: -" + std::string(name));
    }
    // With "=", even a boolean goes through set, which is the only way to pass "=false".
    if (equals != std::string_view::npos) {
      if (base::Status status = set(*flag, body.substr(equals + 1)); !status.ok()) return status;
    } else if (flag->kind == Kind::kBool) {
      *static_cast<bool*>(flag->target) = true;
    } else if (i + 1 < args.size()) {
      // The next word is taken as the value even if it starts with a dash, so "--node-id --port"
      // sets node-id to "--port".
      if (base::Status status = set(*flag, args[++i]); !status.ok()) return status;
    } else {
      return base::Status::Error("flag needs an argument: -" + std::string(name));
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return base::Status::Ok();
}

base::Status FlagSet::Parse(const std::vector<std::string>& args) {
  base::Status status = parseQuietly(args);
  if (status.ok()) return status;
  // A help request prints the usage alone; any other error prints its message, a newline, then the
  // usage.
  output_(status.Is(kErrHelp) ? Usage() : status.message() + "\n" + Usage());
  return status;
}

std::string_view FlagSet::valueType(Kind kind) {
  switch (kind) {
    case Kind::kInt: return "int";
    case Kind::kString:
    case Kind::kStringList: return "string";
    case Kind::kBool: return "";
  }
  return "";
}

std::string FlagSet::helpWithDefault(const Flag& flag) {
  if (flag.default_text.empty()) return flag.help;
  return flag.help + " (default " + flag.default_text + ")";
}

// Every help text starts 5 columns past the widest heading. With "--frame-memory int" (18
// characters) the widest, "--port int" (10) gets 13 spaces of padding.
std::string FlagSet::Usage() const {
  const auto heading = [](const Flag& flag) {
    const std::string_view type = valueType(flag.kind);
    return "--" + flag.name + (type.empty() ? "" : " " + std::string(type));
  };
  size_t width = 0;
  for (const Flag& flag : flags_) width = std::max(width, heading(flag).size());
  std::string out = "Usage: " + name_ + " [options]\n";
  for (const Flag& flag : flags_) {
    std::string line = "  " + heading(flag);
    line.append(width + 5 - heading(flag).size(), ' ');
    out += line + helpWithDefault(flag) + "\n";
  }
  return out;
}

std::string FlagSet::ManualEntries() const {
  std::string out;
  for (const Flag& flag : flags_) {
    const std::string_view type = valueType(flag.kind);
    // The name is bold and the type italic; roffText turns "--name" into "\-\-name".
    out += ".TP\n\\fB" + roffText("--" + flag.name) + "\\fR";
    if (!type.empty()) out += " \\fI" + std::string(type) + "\\fR";
    out += "\n" + roffLine(helpWithDefault(flag)) + "\n";
  }
  return out;
}

}  // namespace nodeapp
