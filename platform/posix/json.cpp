/*
 * Turns JSON text into a tree of JsonValue in one pass, by recursive descent: one reader holds the
 * text and a position, and each read step moves that position past what it accepted. ReadValue
 * picks the kind from the next character, and the object and array readers call it again one level
 * deeper. A refusal at any depth returns false all the way up without going back. The lookups at
 * the end work on the finished tree and need no reader.
 */
#include "platform/posix/json.h"

#include <charconv>

#include "platform/utf8.h"

namespace kelvane::posix {
namespace {

// smbstatus nests five levels deep; the bound keeps hostile or broken text
// from exhausting the stack.
constexpr int kMaxJsonDepth = 32;

// RFC 8259 without extensions: no comments, no trailing commas, no leading
// zeros, no raw control characters in strings, surrogates only in pairs.
// Bytes above ASCII are taken as they stand: names are bytes to this
// program, and smbstatus's JSON writer only emits UTF-8.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Space around the value is allowed, but anything else left after it refuses the whole text.
  bool ReadDocument(JsonValue& value) {
    SkipSpace();
    if (!ReadValue(value, 0)) return false;
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The '\0' at the end matches no case in ReadValue and is no digit, so callers need no end check
  // of their own.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                        text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Near the end substr gives a shorter piece, which compares unequal. What follows the word is
  // left for the caller to refuse, as the x in "nullx".
  bool TakeWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool ReadValue(JsonValue& value, int depth) {
    // The outermost value has depth 0, so a value inside 32 containers is still read and one
    // inside 33 is refused.
    if (depth > kMaxJsonDepth) return false;
    switch (Peek()) {
      case '{':
        value.kind = JsonValue::Kind::kObject;
        return ReadObject(value, depth);
      case '[':
        value.kind = JsonValue::Kind::kArray;
        return ReadArray(value, depth);
      case '"':
        value.kind = JsonValue::Kind::kString;
        return ReadString(value.text);
      case 't':
        value.kind = JsonValue::Kind::kTrue;
        return TakeWord("true");
      case 'f':
        value.kind = JsonValue::Kind::kFalse;
        return TakeWord("false");
      case 'n':
        value.kind = JsonValue::Kind::kNull;
        return TakeWord("null");
      // Everything else lands here, the end of the text too, and ReadNumber refuses what does not
      // start like a number.
      default:
        value.kind = JsonValue::Kind::kNumber;
        return ReadNumber(value.text);
    }
  }

  bool ReadObject(JsonValue& object, int depth) {
    ++pos_;
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      SkipSpace();
      std::string key;
      if (Peek() != '"' || !ReadString(key)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      // Key and value are appended in step, so keys[i] names values[i]. A repeated name is kept as
      // a further pair.
      object.keys.push_back(std::move(key));
      if (!ReadValue(object.values.emplace_back(), depth + 1)) return false;
      SkipSpace();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool ReadArray(JsonValue& array, int depth) {
    ++pos_;
    SkipSpace();
    if (Take(']')) return true;
    for (;;) {
      SkipSpace();
      if (!ReadValue(array.values.emplace_back(), depth + 1)) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  bool ReadHex4(char32_t& unit) {
    // pos_ never passes the end of the text, so the subtraction cannot wrap around.
    if (text_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') {
        unit |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        unit |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        unit |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // After the backslash and 'u': one character, two escapes for a
  // character beyond the first plane.
  bool ReadUnicodeEscape(std::string& out) {
    char32_t code = 0;
    if (!ReadHex4(code)) return false;
    // A low surrogate is valid only as the second half of a pair.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      char32_t low = 0;
      if (!TakeWord("\\u") || !ReadHex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(code, out);
    return true;
  }

  // Called with pos_ on the opening quote. Characters are appended to out, which therefore has to
  // come in empty.
  bool ReadString(std::string& out) {
    ++pos_;
    for (;;) {
      if (AtEnd()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (AtEnd()) return false;
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!ReadUnicodeEscape(out)) return false;
          break;
        default:
          return false;
      }
    }
  }

  bool TakeDigits() {
    const std::size_t start = pos_;
    while (Peek() >= '0' && Peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, kept as written.
  bool ReadNumber(std::string& out) {
    const std::size_t start = pos_;
    Take('-');
    // A digit after a leading zero ends the number, and the reader above
    // then finds no comma or bracket where it wants one.
    if (!Take('0') && !TakeDigits()) return false;
    // A point needs digits after it: "1." is refused.
    if (Take('.') && !TakeDigits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!TakeDigits()) return false;
    }
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// The tree holds copies, so text may go away afterwards. After false, value may be partly filled.
bool ReadJson(std::string_view text, JsonValue& value) {
  return JsonReader(text).ReadDocument(value);
}

// Of repeated names the first one counts. The pointer leads into object and lasts only while its
// values stay unchanged.
const JsonValue* Member(const JsonValue& object, std::string_view key) {
  if (object.kind != JsonValue::Kind::kObject) return nullptr;
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] == key) return &object.values[i];
  }
  return nullptr;
}

std::string StringMember(const JsonValue& object, std::string_view key) {
  const JsonValue* member = Member(object, key);
  if (member == nullptr || member->kind != JsonValue::Kind::kString) return {};
  return member->text;
}

std::optional<std::int64_t> WholeNumber(const JsonValue* value) {
  if (value == nullptr || (value->kind != JsonValue::Kind::kNumber &&
                           value->kind != JsonValue::Kind::kString)) {
    return std::nullopt;
  }
  const std::string& text = value->text;
  std::int64_t number = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  // Digits have to fill the whole text and fit 64 bits: "-5" gives -5, while "1e3" stops at the e
  // and gives nullopt, as "1.0" does.
  if (error != std::errc() || end != text.data() + text.size() ||
      text.empty()) {
    return std::nullopt;
  }
  return number;
}

}  // namespace kelvane::posix
