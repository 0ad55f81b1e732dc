/*
 * Turns a command line into a DirCommand in two passes. SplitWords resolves quotes and cuts a
 * redirection off the name before it, then ParseDirCommand reads each word after the first by its
 * leading character: '>' for output, '/' for switches, anything else a path. The first error ends
 * the parse.
 */
#include "cmd/dir_command.h"

#include "platform/dos_names.h"

namespace kelvane::cmd {

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone opens a word, so "" yields an empty word, which ParseDirCommand rejects
      // after the command name as a syntax error.
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (!quoted && c == '>' && in_word &&
               word.find_first_not_of('>') != std::string::npos) {
      // "name>>file": the redirection starts a word of its own.
      words.push_back(word);
      // For name>>file the first '>' restarts the word and the second joins it, since the word
      // then holds nothing but '>'; the next word is >>file.
      word = c;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

namespace {

bool ParseSwitches(std::string_view word, DirCommand& command) {
  word.remove_prefix(1);
  for (const char c : word) {
    switch (UpperAscii(c)) {
      case 'S':
        command.subdirectories = true;
        break;
      case 'B':
        command.bare = true;
        break;
      // Lets one word carry several switches, as in /S/B.
      case '/':
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

ParseError ParseDirCommand(std::string_view text, DirCommand& command) {
  command = DirCommand{};
  const std::vector<std::string> words = SplitWords(text);
  if (words.empty() || UpperAscii(words[0]) != "DIR") {
    return ParseError::kBadCommand;
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.empty()) return ParseError::kSyntax;
    if (word.front() == '>') {
      command.append = word.starts_with(">>");
      std::string target = word.substr(command.append ? 2 : 1);
      if (target.empty()) {
        if (i + 1 == words.size()) return ParseError::kSyntax;
        // In "> FILE" the target is the next word, and ++i keeps it from being read as a path too.
        target = words[++i];
      }
      if (target.empty() || target.front() == '>' || !command.output.empty()) {
        return ParseError::kSyntax;
      }
      command.output = target;
    } else if (word.front() == '/') {
      if (!ParseSwitches(word, command)) return ParseError::kInvalidSwitch;
    } else {
      command.paths.push_back(word);
    }
  }
  // Checked last, so a bad switch or redirection is reported first.
  return command.paths.empty() ? ParseError::kNoPath : ParseError::kNone;
}

std::string ParseErrorMessage(ParseError error) {
  switch (error) {
    case ParseError::kNone:
      return {};
    case ParseError::kBadCommand:
      return "Bad command or file name";
    case ParseError::kInvalidSwitch:
      return "Invalid switch";
    case ParseError::kNoPath:
      return "Required parameter missing";
    case ParseError::kSyntax:
      break;
  }
  return "Syntax error";
}

}  // namespace kelvane::cmd
