#include "app/options.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace kelvane {
namespace {

// One option: its names, what it does, and the help line that says so.
// Parsing and the help are both read from the table, so that they cannot
// disagree.
struct OptionSpec {
  char short_name;             // '\0' when it has none
  std::string_view long_name;  // without the leading "--"
  std::string_view value;      // the value's name in the help; empty: none
  std::string_view help;
  Action action = Action::kRun;          // kHelp or kVersion for those two
  bool Options::*flag = nullptr;         // the switch it sets
  std::string Options::*text = nullptr;  // the setting its value goes to
};

constexpr std::array<OptionSpec, 7> kOptionTable = {{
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
    {'\0', "log", "FILE", "append one line per outcome to FILE", Action::kRun,
     nullptr, &Options::log_path},
}};

const OptionSpec* FindLong(std::string_view name) {
  const auto it =
      std::find_if(kOptionTable.begin(), kOptionTable.end(),
                   [&](const OptionSpec& o) { return o.long_name == name; });
  return it == kOptionTable.end() ? nullptr : &*it;
}

const OptionSpec* FindShort(char name) {
  const auto it =
      std::find_if(kOptionTable.begin(), kOptionTable.end(),
                   [&](const OptionSpec& o) { return o.short_name == name; });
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
      if (argument.starts_with("--")) {
        ReadLong(argument);
      } else if (argument.starts_with("-")) {
        ReadShort(argument);
      } else {
        tail.push_back(argument);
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
    const OptionSpec* spec = FindLong(argument.substr(2, equals - 2));
    if (spec == nullptr ||
        (equals != std::string_view::npos && spec->value.empty())) {
      Unknown(argument);
      return;
    }
    const std::string shown = "--" + std::string(spec->long_name);
    if (equals != std::string_view::npos) {
      UseValue(*spec, argument.substr(equals + 1), shown);
    } else {
      Use(*spec, shown);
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
      const OptionSpec* spec = FindShort(argument[i]);
      if (spec == nullptr) {
        Unknown(shown);
      } else if (!spec->value.empty() && i + 1 < argument.size()) {
        UseValue(*spec, argument.substr(i + 1), shown);
        return;
      } else {
        Use(*spec, shown);
      }
    }
  }

  // A switch, or an option whose value is the next argument.
  void Use(const OptionSpec& spec, const std::string& shown) {
    if (spec.value.empty()) {
      Set(spec, {});
    } else {
      UseValue(spec, next_ < arguments_.size() ? arguments_[next_++] : "",
               shown);
    }
  }

  void UseValue(const OptionSpec& spec, std::string_view value,
                const std::string& shown) {
    if (value.empty()) {
      line_.misuse = " Option " + shown + " needs a " +
                     std::string(spec.value) + " after it";
    } else {
      Set(spec, value);
    }
  }

  void Set(const OptionSpec& spec, std::string_view value) {
    if (spec.action == Action::kHelp) help_ = true;
    if (spec.action == Action::kVersion) version_ = true;
    if (spec.flag != nullptr) line_.options.*spec.flag = true;
    if (spec.text != nullptr) line_.options.*spec.text = std::string(value);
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
  for (const OptionSpec& spec : kOptionTable) {
    std::string line = spec.short_name != '\0'
                           ? std::string(" -") + spec.short_name + ", "
                           : std::string(5, ' ');
    line += "--";
    line += spec.long_name;
    if (!spec.value.empty()) {
      line += ' ';
      line += spec.value;
    }
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    line += spec.help;
    lines.push_back(line);
  }
  return lines;
}

std::string VersionLine() { return std::string("kelvane ") + KELVANE_VERSION; }

}  // namespace kelvane
