/*
 * Turns a JournalRecord into key=value text and back, and keeps that text in one file through
 * FileJournal. FormatJournal writes six fixed keys, then the report pair only for kReportPending,
 * then an end line. ParseJournal accepts the text only if it reaches that end line, carries all
 * six keys and names a known phase. Write hands the formatted text to WriteFileAtomically, Read
 * stats the file and then parses all of it, and Remove stats before deleting, so a missing journal
 * is never an error.
 */
#include "updatemanager/upgrade/journal.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "common/base/paths.h"
#include "common/base/text.h"
#include "common/platform/fs.h"

namespace upgrade {
namespace {

// The single map between each Phase and its name in the file, searched by both PhaseName and
// ParseJournal; a phase missing here is written as "unknown", and ParseJournal then rejects that
// journal.
constexpr struct {
  Phase phase;
  const char* name;
} kPhases[] = {
    {Phase::kStoppingAgent, "stopping-agent"},
    {Phase::kBackingUp, "backing-up"},
    {Phase::kInstalling, "installing"},
    {Phase::kStartingAgent, "starting-agent"},
    {Phase::kAwaitingConfirmation, "awaiting-confirmation"},
    {Phase::kReportPending, "report-pending"},
};

// Accepts only text that from_chars consumes entirely, so "12x" or " 12" is refused, and a value
// beyond 64 bits fails with result_out_of_range.
bool ParseInt(const std::string& text, std::int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The owed report of a kReportPending record.
bool ParseReport(std::map<std::string, std::string>& values, JournalRecord& r) {
  // operator[] yields an empty value for a missing key, which fails the true/false test, so a
  // kReportPending record without a report line is rejected.
  const std::string& status = values["report"];
  if (status != "true" && status != "false") return false;
  // The message must be in the quoted form FormatJournal writes; a message Unquote cannot read
  // rejects the whole record.
  std::optional<std::string> message = text::Unquote(values["message"]);
  if (!message) return false;
  r.reportStatus = status == "true";
  r.reportMessage = std::move(*message);
  return true;
}

}  // namespace

const char* PhaseName(Phase phase) {
  for (const auto& p : kPhases) {
    if (p.phase == phase) return p.name;
  }
  return "unknown";
}

std::string FormatJournal(const JournalRecord& r) {
  std::ostringstream out;
  out << "phase=" << PhaseName(r.phase) << "\n"
      << "version=" << r.version << "\n"
      << "download=" << r.download << "\n"
      << "backup=" << r.backup << "\n"
      << "extracted=" << r.extracted << "\n"
      << "deadline=" << r.deadline << "\n";
  if (r.phase == Phase::kReportPending) {
    out << "report=" << (r.reportStatus ? "true" : "false") << "\n"
        << "message=" << text::Quote(r.reportMessage) << "\n";
  }
  out << "end\n";  // a record without it was cut
  return out.str();
}

std::optional<JournalRecord> ParseJournal(std::string_view text) {
  std::map<std::string, std::string> values;
  bool ended = false;
  std::istringstream in{std::string(text)};
  // Nothing after the end line is read, and a repeated key keeps its last value.
  for (std::string line; std::getline(in, line);) {
    if (line == "end") {
      ended = true;
      break;
    }
    const auto eq = line.find('=');
    // A line without '=' rejects the text; only the first '=' splits, so a value may itself
    // contain '='.
    if (eq == std::string::npos) return std::nullopt;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!ended) return std::nullopt;
  // Unknown extra keys are tolerated; only these six are required.
  for (const char* key : {"phase", "version", "download", "backup", "extracted", "deadline"}) {
    if (!values.count(key)) return std::nullopt;
  }
  JournalRecord r;
  bool known = false;
  for (const auto& p : kPhases) {
    if (values["phase"] == p.name) {
      r.phase = p.phase;
      known = true;
    }
  }
  if (!known || !ParseInt(values["version"], r.version) || !ParseInt(values["deadline"], r.deadline)) {
    return std::nullopt;
  }
  r.download = values["download"];
  r.backup = values["backup"];
  r.extracted = values["extracted"];
  if (r.phase == Phase::kReportPending && !ParseReport(values, r)) return std::nullopt;
  return r;
}

base::Error FileJournal::Write(const JournalRecord& record) {
  return WriteFileAtomically(path_, FormatJournal(record));
}

std::pair<std::optional<JournalRecord>, base::Error> FileJournal::Read() {
  auto [info, stat_err] = platform::Stat(path_);
  if (stat_err) return {std::nullopt, stat_err};
  // The path is absent, so there is no journal: neither a record nor an error.
  if (!info) return {std::nullopt, base::Error()};
  std::ifstream in(paths::FromUtf8(path_), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed without eof, and is reported as a
  // read failure instead of being parsed as empty text.
  if (!in.good() && !in.eof()) return {std::nullopt, base::Error::New("read " + path_ + ": failed")};
  std::optional<JournalRecord> record = ParseJournal(text);
  if (!record) return {std::nullopt, base::Error::New("journal " + path_ + " is malformed")};
  return {record, base::Error()};
}

base::Error FileJournal::Remove() {
  auto [info, stat_err] = platform::Stat(path_);
  if (stat_err) return stat_err;
  // Removing an absent journal succeeds without touching the disk.
  if (!info) return {};
  return platform::Remove(path_);
}

}  // namespace upgrade
