#include "console/progress.h"

#include <string>

#include "platform/console_host.h"

namespace kelvane {

ProgressLine::ProgressLine(bool shown)
    : shown_(shown && ErrorsAreTerminal()),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { Erase(); }

void ProgressLine::Show(std::uint64_t directories, std::uint64_t found) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (showing_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about a literal
  // joined to a std::to_string result in its own library code.
  std::string text = " ";
  text.append(std::to_string(seconds)).append(" s");
  if (directories > 0) {
    text.append(", ").append(std::to_string(directories));
    text.append(" directories read");
  }
  text.append(", ").append(std::to_string(found)).append(" lock files found");
  WriteStatusLine(text);
  showing_ = true;
}

void ProgressLine::Erase() {
  if (!showing_) return;
  EraseStatusLine();
  showing_ = false;
}

}  // namespace kelvane
