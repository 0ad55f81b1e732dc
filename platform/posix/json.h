#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A strict JSON reader, enough for what a system program prints for this
// one to read (smbstatus --json). Linux only.
namespace kelvane::posix {

struct JsonValue {
  enum class Kind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;               // a string's characters, a number as written
  std::vector<std::string> keys;  // an object's names, in order
  std::vector<JsonValue> values;  // an array's items, an object's values
};

// Reads text as one JSON document into value. RFC 8259 without extensions:
// no comments, no trailing commas, no leading zeros, no raw control
// characters in strings, surrogates only in pairs, at most 32 levels deep.
// Bytes above ASCII are taken as they stand. False when the text is not
// such a document.
bool ReadJson(std::string_view text, JsonValue& value);

// The member of that name; null when the value is no object or lacks it.
const JsonValue* Member(const JsonValue& object, std::string_view key);

// The text of a string member; empty when absent or not a string.
std::string StringMember(const JsonValue& object, std::string_view key);

// A whole number, written as a number or, as smbstatus writes pids, as a
// string of digits; nullopt for anything else.
std::optional<std::int64_t> WholeNumber(const JsonValue* value);

}  // namespace kelvane::posix
