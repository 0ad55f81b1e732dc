#include "removal/json_report.h"

#include <cstdio>
#include <string>
#include <unordered_set>

#include "console/console.h"
#include "platform/host_names.h"
#include "platform/utf8.h"
#include "removal/run_report.h"

// One JSON document for the whole run, written at its end: what a
// monitoring system reads instead of the text report. Its keys are the
// manual page's, and stay.
namespace kelvane {
namespace {

void AppendEscape(char32_t code, std::string& out) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(code));
  out += text;
}

// A JSON string of the text: quotes and backslashes escaped, every control
// character (C0, DEL, C1, the bidirectional ones) as \uXXXX, so that a
// name cannot steer a terminal that shows the document. A byte that is
// not part of UTF-8 stands as U+FFFD: the document is UTF-8 throughout.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t code = 0;
    std::size_t length = DecodeUtf8(text, code);
    if (length == 0 || (length > 1 && IsSurrogate(code))) {
      AppendUtf8(0xfffd, out);
      text.remove_prefix(1);
      continue;
    }
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (IsControlCharacter(code)) {
      AppendEscape(code, out);
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

std::string Member(std::string_view key, const std::string& value) {
  return Quoted(key) + ": " + value;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// Builds the document line by line, indented by its nesting.
class Document {
 public:
  void Line(const std::string& text) {
    lines_.push_back(std::string(2 * depth_, ' ') + text);
  }
  void Open(const std::string& text) {
    Line(text);
    ++depth_;
  }
  void Close(const std::string& text) {
    --depth_;
    // The last member before a closing bracket takes no comma.
    if (!lines_.empty() && lines_.back().ends_with(","))
      lines_.back().pop_back();
    Line(text);
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::size_t depth_ = 0;
};

void AddDrive(Document& doc, char letter, bool read, const RunState& run,
              const GapList* gaps) {
  doc.Open("{");
  doc.Line(Member("letter", Quoted(std::string(1, letter))) + ",");
  doc.Line(Member("host_directory", Quoted(DescribeDrive(letter))) + ",");
  doc.Line(Member("read", Bool(read)) + ",");
  bool complete = read;
  for (const char drive : run.incomplete_drives) complete &= drive != letter;
  doc.Line(Member("search_complete", Bool(complete)) + ",");
  doc.Line(Member("gaps", std::to_string(gaps ? gaps->count : 0)) + ",");
  std::string first = "[";
  if (gaps != nullptr) {
    for (const std::string& place : gaps->first) {
      first += (first.size() > 1 ? ", " : "") + Quoted(place);
    }
  }
  doc.Line(Member("first_gaps", first + "]"));
  doc.Close("},");
}

void AddOpener(Document& doc, const Removal& removal,
               const std::string& host_path) {
  if (removal.opener <= 0) return;
  const ProcessFacts facts = DescribeOpener(removal.opener, host_path);
  doc.Open(Quoted("holder") + ": {");
  doc.Line(Member("pid", std::to_string(removal.opener)) + ",");
  doc.Line(Member("program", Quoted(facts.program)) + ",");
  doc.Line(Member("user", Quoted(facts.user)) + ",");
  doc.Line(Member("client", Quoted(facts.client)));
  doc.Close("},");
}

void AddFile(Document& doc, const std::string& path, std::string_view outcome,
             const std::string& reason, const Removal* removal) {
  const std::string host_path = HostPathOf(path);
  doc.Open("{");
  doc.Line(Member("path", Quoted(path)) + ",");
  doc.Line(Member("host_path", Quoted(host_path)) + ",");
  doc.Line(Member("outcome", Quoted(outcome)) + ",");
  if (!reason.empty()) doc.Line(Member("reason", Quoted(reason)) + ",");
  if (removal != nullptr) AddOpener(doc, *removal, host_path);
  doc.Close("},");
}

}  // namespace

void PrintJsonReport(const RunState& run, int status) {
  Document doc;
  doc.Open("{");
  doc.Line(Member("version", Quoted(KELVANE_VERSION)) + ",");
  doc.Line(Member("dry_run", Bool(run.options.dry_run)) + ",");
  doc.Open(Quoted("drives") + ": [");
  for (std::size_t i = 0; i < run.accepted_drives.size(); ++i) {
    AddDrive(doc, run.accepted_drives[i], true, run,
             i < run.drive_gaps.size() ? &run.drive_gaps[i] : nullptr);
  }
  for (const char letter : run.failed_drives) {
    AddDrive(doc, letter, false, run, nullptr);
  }
  doc.Close("],");
  doc.Open(Quoted("files") + ": [");
  const char* gone = run.options.dry_run ? "would-delete" : "deleted";
  std::size_t deleted = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < run.deletions.size(); ++i) {
    const Removal* removal =
        i < run.removals.size() ? &run.removals[i] : nullptr;
    if (removal != nullptr && removal->outcome != RemoveOutcome::kKept) {
      AddFile(doc, run.deletions[i], gone, "", nullptr);
      ++deleted;
    } else {
      AddFile(doc, run.deletions[i], "failed",
              removal ? KeptReasonText(*removal, run.deletions[i]) : "",
              removal);
      ++failed;
    }
  }
  for (const std::string& path : run.not_attempted) {
    AddFile(doc, path, "failed", NotAttemptedReasonText(run, path), nullptr);
    ++failed;
  }
  for (const std::string& path : run.dir_locks) {
    AddFile(doc, path, "spared", std::string(kSparedReasonText), nullptr);
  }
  doc.Close("],");
  doc.Open(Quoted("counts") + ": {");
  doc.Line(
      Member("found", std::to_string(deleted + failed + run.dir_locks.size())) +
      ",");
  doc.Line(Member("deleted", std::to_string(deleted)) + ",");
  doc.Line(Member("failed", std::to_string(failed)) + ",");
  doc.Line(Member("spared", std::to_string(run.dir_locks.size())));
  doc.Close("},");
  doc.Line(Member("status", std::to_string(status)));
  doc.Close("}");
  for (const std::string& line : doc.lines()) PrintDocumentLine(line);
}

}  // namespace kelvane
