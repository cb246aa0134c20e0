// Recovery at the start of every run: a journal left by a run that was cut
// (crash, power cut, kill, shutdown during the wait) is finished here, before
// the version file is read, so the agent never stays down or mixed.
#include <chrono>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "updatemanager/upgrade/upgrade.h"

namespace upgrade {
namespace {

std::string Interrupted(std::int64_t version) { return "Interrupted upgrade to " + std::to_string(version); }

}  // namespace

base::Error UpGrade::Recover() { return recover(true); }

base::Error UpGrade::RecoverWithoutReport() { return recover(false); }

base::Error UpGrade::recover(bool report) {
  logging::Logger& log = logging::Std();
  auto [record, read_err] = deps_.journal.Read();
  if (read_err) {
    // Only a damaged disk leaves a journal that does not read: what it said
    // is lost, and keeping it would block every later upgrade.
    log.Info("E! [upgrade] the upgrade journal cannot be used and is removed: ", read_err);
    journaled_ = true;
    settle();
    return {};
  }
  if (!record) return {};
  if (record->phase == Phase::kReportPending) return sendOwedReport(*record, report);
  log.Info("I! [upgrade] recovering the interrupted upgrade to ", record->version, " cut while ",
           PhaseName(record->phase));
  folders_ = FoldersFor(*Config);
  folders_.version = std::to_string(record->version);
  folders_.download = record->download;
  folders_.backup = record->backup;
  folders_.extracted = record->extracted;
  Config->Version = record->version;  // the report names the interrupted version
  journaled_ = true;
  deps_.control.SetChangingFiles(true);

  const StepOutcome outcome = recoverFrom(*record);
  if (outcome.failed()) log.Info("E! [upgrade] recovery of the interrupted upgrade: ", outcome.err);
  if (report) {
    if (base::Error err = SendPatchStatus(!outcome.failed(), outcome.message)) {
      log.Info("E! [upgrade] SendPatchStatus failed: ", err);
    }
  }
  Config->Version = 0;
  if (restoreIncomplete_) {
    // The journal stays: the next start tries the restore again, and until
    // then no run may empty the folder that holds the backup.
    deps_.control.SetChangingFiles(false);
    return base::Error::Wrap("the interrupted upgrade is not rolled back: ", outcome.err);
  }
  if (!report) {
    oweReport(*record, outcome);
    return {};
  }
  settle();
  return {};
}

void UpGrade::oweReport(const JournalRecord& cut, const StepOutcome& outcome) {
  logging::Logger& log = logging::Std();
  JournalRecord owed = cut;
  owed.phase = Phase::kReportPending;
  owed.reportStatus = !outcome.failed();
  owed.reportMessage = outcome.message;
  if (base::Error err = deps_.journal.Write(owed)) {
    log.Info("E! [upgrade] the configuration is not loaded and the report of the interrupted upgrade cannot be kept: ",
             err);
    settle();
    return;
  }
  log.Info("E! [upgrade] the configuration is not loaded: the outcome of the interrupted upgrade is reported at the "
           "next start that loads it");
  // Nothing is left to repair: no start at boot is needed for a report.
  release();
}

base::Error UpGrade::sendOwedReport(const JournalRecord& owed, bool report) {
  logging::Logger& log = logging::Std();
  if (!report) {
    log.Info("E! [upgrade] the configuration is not loaded: the report of the interrupted upgrade to ", owed.version,
             " still waits");
    return {};
  }
  log.Info("I! [upgrade] sending the report owed for the interrupted upgrade to ", owed.version);
  Config->Version = owed.version;  // the report names the interrupted version
  if (base::Error err = SendPatchStatus(owed.reportStatus, owed.reportMessage)) {
    log.Info("E! [upgrade] SendPatchStatus failed: ", err);
  }
  Config->Version = 0;
  settle();
  return {};
}

StepOutcome UpGrade::recoverFrom(const JournalRecord& record) {
  const RunFolders& f = folders_;
  const std::string interrupted = Interrupted(record.version);
  switch (record.phase) {
    case Phase::kStoppingAgent:
    case Phase::kBackingUp:
      // The installation is unchanged; the backup may be partial and is not used.
      if (base::Error err = StartService()) return {err, interrupted + ": the agent could not be started again"};
      return {base::Error::New(interrupted + " stopped before the installation changed"),
              interrupted + " rolled back to previous version"};
    case Phase::kAwaitingConfirmation: {
      const std::optional<std::string> name = deps_.agentName.Get();
      auto [status, err] = name ? deps_.services.GetServiceStatus(*name)
                                : std::pair<winservice::ServiceStatus, base::Error>{{}, base::Error::New("no name")};
      if (!err && status.CurrentState == winservice::kStateRunning) {
        logging::Std().Info("I! [upgrade] the upgraded agent runs: the interrupted wait counts as confirmed");
        return {};
      }
      if (base::Error rb_err = rollBackUnconfirmed()) {
        if (rollbackErr_) {
          return {rb_err, "Rollback to previous version failed after service didn't communicate "};
        }
        return {rb_err, "Rolled back to previous version since service didn't communicate "};
      }
      return {};
    }
    case Phase::kInstalling:
    case Phase::kStartingAgent:
      break;
    case Phase::kReportPending:
      return {};  // put right already; recover() only sends its report
  }
  if (base::Error err = RollBack(f.backup, f.home, f.extracted, f.download)) {
    return {err, interrupted + " could not be rolled back"};
  }
  return {base::Error::New(interrupted + " rolled back"), interrupted + " rolled back to previous version"};
}

}  // namespace upgrade
