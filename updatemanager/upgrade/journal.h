// The upgrade journal: a small file beside the version file that says an
// upgrade is under way and how far it got, so that a run cut by a crash, a
// power cut or a kill is finished (rolled back, or confirmed) by the next
// start instead of leaving a stopped agent or a mixed installation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"

namespace upgrade {

// How far a run got. Every phase from kStoppingAgent to kAwaitingConfirmation
// means the agent may be down; from kInstalling on the installation's files
// may be mixed. kReportPending: a cut run was put right by a start that could
// not report it (no configuration or identity); only its report is owed.
enum class Phase {
  kStoppingAgent,
  kBackingUp,
  kInstalling,
  kStartingAgent,
  kAwaitingConfirmation,
  kReportPending,
};

const char* PhaseName(Phase phase);

struct JournalRecord {
  Phase phase = Phase::kStoppingAgent;
  std::int64_t version = 0;
  std::string download;   // the download folder: package, extraction and backup
  std::string backup;     // the complete backup, once kInstalling is reached
  std::string extracted;  // holds the installer whose revert tasks the restore runs
  std::int64_t deadline = 0;  // end of the confirmation wait, seconds since the epoch (wall clock)
  // The status report owed, in kReportPending only.
  bool reportStatus = false;
  std::string reportMessage;

  friend bool operator==(const JournalRecord&, const JournalRecord&) = default;
};

// "key=value" lines; folders are kept as given (no line breaks occur in
// them), the owed report's message is quoted.
std::string FormatJournal(const JournalRecord& record);
// None when the text is not a whole journal.
std::optional<JournalRecord> ParseJournal(std::string_view text);

// Where the journal is kept.
class Journal {
 public:
  virtual ~Journal() = default;
  // Replaces the journal as a whole: after a crash at any moment it holds
  // either the previous record or this one.
  virtual base::Error Write(const JournalRecord& record) = 0;
  // (record, error): no record and no error when there is no journal; an
  // unreadable or malformed journal is an error.
  virtual std::pair<std::optional<JournalRecord>, base::Error> Read() = 0;
  // Removes the journal; no error when there is none.
  virtual base::Error Remove() = 0;
};

// The journal as the file HOME/patch/upgrade.journal (path given).
class FileJournal : public Journal {
 public:
  explicit FileJournal(std::string path) : path_(std::move(path)) {}
  base::Error Write(const JournalRecord& record) override;
  std::pair<std::optional<JournalRecord>, base::Error> Read() override;
  base::Error Remove() override;

 private:
  std::string path_;
};

// Writes text to a file beside path, flushes it to the disk and renames it
// over path, so that path holds the old or the new text, never a part.
base::Error WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace upgrade
