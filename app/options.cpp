#include "app/options.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos_names.h"
#include "platform/drive_files.h"

namespace kelvane {
namespace {

// One option: its names, what it does, and the help line that says so.
// Parsing and the help are both read from the table, so that they cannot
// disagree.
struct OptionRow {
  char short_name;             // '\0' when it has none
  std::string_view long_name;  // without the leading "--"
  std::string_view value;      // the value's name in the help; empty: none
  std::string_view help;
  Action action = Action::kRun;          // kHelp or kVersion for those two
  bool Options::*flag = nullptr;         // the switch it sets
  std::string Options::*text = nullptr;  // the setting its value goes to
  // The settings its values go to, one each time it is given.
  std::vector<std::string> Options::*list = nullptr;
  // Offered only where the host's drives can be defined for a run (not on
  // Windows, where subst does it).
  bool defines_drives = false;
  // The setting its age goes to (a number, then s, m, h or d), in seconds.
  std::int64_t Options::*seconds = nullptr;
};

constexpr std::array<OptionRow, 10> kOptionTable = {{
    {'h', "help", "", "show this help; nothing is searched or deleted",
     Action::kHelp},
    {'V', "version", "", "show the version", Action::kVersion},
    {'n', "dry-run", "", "search and check every file, delete nothing",
     Action::kRun, &Options::dry_run},
    {'v', "verbose", "", "say why a file stays, and where each drive is",
     Action::kRun, &Options::verbose},
    {'q', "quiet", "",
     "print only what needs attention: no clear, colours, beeps", Action::kRun,
     &Options::quiet},
    {'s', "status", "",
     "exit 1 when a file stays, 2 when a drive or a search failed",
     Action::kRun, &Options::status},
    {'\0', "json", "", "write the report as one JSON document, for machines",
     Action::kRun, &Options::json},
    {'\0', "log", "FILE", "append the run's start, outcomes and end to FILE",
     Action::kRun, nullptr, &Options::log_path},
    {'\0', "drive", "X=DIR", "make drive X the directory DIR for this run",
     Action::kRun, nullptr, nullptr, &Options::drive_definitions, true},
    {'\0', "min-age", "AGE",
     "keep lock files changed less than AGE ago: 90s, 30m, 2h, 1d",
     Action::kRun, nullptr, nullptr, nullptr, false, &Options::min_age},
}};

bool Offered(const OptionRow& row) {
  return !row.defines_drives || HostDefinesDrives();
}

// "X=DIR": a drive letter C to Z and a directory.
bool IsDriveDefinition(std::string_view value) {
  if (value.size() < 3 || value[1] != '=') return false;
  const char letter = UpperAscii(value[0]);
  return letter >= 'C' && letter <= 'Z';
}

// "90s", "30m", "2h", "1d": a positive whole number and its unit, nothing
// else. 0 for anything else.
std::int64_t DurationSeconds(std::string_view value) {
  constexpr std::int64_t kLargest = std::int64_t{1} << 40;  // far past need
  if (value.size() < 2) return 0;
  std::int64_t unit = 0;
  switch (value.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 60 * 60;
      break;
    case 'd':
      unit = 24 * 60 * 60;
      break;
    default:
      return 0;
  }
  std::int64_t count = 0;
  for (const char digit : value.substr(0, value.size() - 1)) {
    if (digit < '0' || digit > '9') return 0;
    count = count * 10 + (digit - '0');
    if (count * unit > kLargest) return 0;
  }
  return count * unit;
}

const OptionRow* FindLong(std::string_view name) {
  const auto it = std::find_if(
      kOptionTable.begin(), kOptionTable.end(),
      [&](const OptionRow& o) { return o.long_name == name && Offered(o); });
  return it == kOptionTable.end() ? nullptr : &*it;
}

const OptionRow* FindShort(char name) {
  const auto it = std::find_if(
      kOptionTable.begin(), kOptionTable.end(),
      [&](const OptionRow& o) { return o.short_name == name && Offered(o); });
  return it == kOptionTable.end() ? nullptr : &*it;
}

// Reads the arguments one by one; the first misuse ends the reading.
class Reader {
 public:
  explicit Reader(const std::vector<std::string>& arguments)
      : arguments_(arguments) {}

  CommandLine Read() {
    std::vector<std::string_view> tail;
    for (next_ = 0; next_ < arguments_.size() && !misused();) {
      const std::string_view argument = arguments_[next_++];
      if (argument == "--") {
        // The rest is the tail, whatever it begins with.
        while (next_ < arguments_.size()) tail.push_back(arguments_[next_++]);
        break;
      }
      if (!argument.starts_with("-")) {
        tail.push_back(argument);
        continue;
      }
      const std::size_t first = next_ - 1;
      if (argument.starts_with("--")) {
        ReadLong(argument);
      } else {
        ReadShort(argument);
      }
      for (std::size_t i = first; i < next_; ++i) {
        line_.given_options.push_back(arguments_[i]);
      }
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (i > 0) line_.tail += ' ';
      line_.tail += tail[i];
    }
    if (misused()) {
      line_.action = Action::kMisuse;
    } else if (help_) {
      line_.action = Action::kHelp;
    } else if (version_) {
      line_.action = Action::kVersion;
    }
    return line_;
  }

 private:
  bool misused() const { return !line_.misuse.empty(); }

  void Unknown(std::string_view shown) {
    line_.misuse = " Unknown option: " + std::string(shown);
  }

  // "--name", "--name=VALUE" or "--name VALUE".
  void ReadLong(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    const OptionRow* row = FindLong(argument.substr(2, equals - 2));
    if (row == nullptr ||
        (equals != std::string_view::npos && row->value.empty())) {
      Unknown(argument);
      return;
    }
    const std::string shown = "--" + std::string(row->long_name);
    if (equals != std::string_view::npos) {
      UseValue(*row, argument.substr(equals + 1), shown);
    } else {
      Use(*row, shown);
    }
  }

  // One or more short options after a single '-'; one that takes a value
  // takes the rest of the argument, or else the next argument.
  void ReadShort(std::string_view argument) {
    if (argument.size() == 1) {
      Unknown(argument);
      return;
    }
    for (std::size_t i = 1; i < argument.size() && !misused(); ++i) {
      const std::string shown = std::string("-") + argument[i];
      const OptionRow* row = FindShort(argument[i]);
      if (row == nullptr) {
        Unknown(shown);
      } else if (!row->value.empty() && i + 1 < argument.size()) {
        UseValue(*row, argument.substr(i + 1), shown);
        return;
      } else {
        Use(*row, shown);
      }
    }
  }

  // A switch, or an option whose value is the next argument.
  void Use(const OptionRow& row, const std::string& shown) {
    if (row.value.empty()) {
      Set(row, {});
    } else {
      UseValue(row, next_ < arguments_.size() ? arguments_[next_++] : "",
               shown);
    }
  }

  void UseValue(const OptionRow& row, std::string_view value,
                const std::string& shown) {
    if (row.seconds != nullptr && DurationSeconds(value) == 0) {
      line_.misuse =
          " Option " + shown + " needs an " + std::string(row.value) +
          " such as 90s, 30m, 2h or 1d" +
          (value.empty() ? " after it" : ", not " + std::string(value));
    } else if (value.empty()) {
      line_.misuse = " Option " + shown + " needs a " + std::string(row.value) +
                     " after it";
    } else if (row.list != nullptr && !IsDriveDefinition(value)) {
      line_.misuse = " Option " + shown +
                     " needs X=DIR: a drive letter C to Z, then = and a "
                     "directory, not " +
                     std::string(value);
    } else {
      Set(row, value);
    }
  }

  void Set(const OptionRow& row, std::string_view value) {
    if (row.action == Action::kHelp) help_ = true;
    if (row.action == Action::kVersion) version_ = true;
    if (row.flag != nullptr) line_.options.*row.flag = true;
    if (row.text != nullptr) line_.options.*row.text = std::string(value);
    if (row.seconds != nullptr) {
      line_.options.*row.seconds = DurationSeconds(value);
    }
    if (row.list != nullptr) {
      (line_.options.*row.list).emplace_back(value);
      std::string& definition = (line_.options.*row.list).back();
      definition[0] = UpperAscii(definition[0]);
    }
  }

  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
  CommandLine line_;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  return Reader(arguments).Read();
}

std::vector<std::string> OptionHelpLines() {
  // The help texts start in one column, past the longest names.
  constexpr std::size_t kHelpColumn = 19;
  std::vector<std::string> lines;
  for (const OptionRow& row : kOptionTable) {
    if (!Offered(row)) continue;
    std::string line = row.short_name != '\0'
                           ? std::string(" -") + row.short_name + ", "
                           : std::string(5, ' ');
    line += "--";
    line += row.long_name;
    if (!row.value.empty()) {
      line += ' ';
      line += row.value;
    }
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    line += row.help;
    lines.push_back(line);
  }
  return lines;
}

std::string VersionLine() { return std::string("kelvane ") + KELVANE_VERSION; }

}  // namespace kelvane
