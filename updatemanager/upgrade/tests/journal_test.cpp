// The journal's file: every record survives a round trip, a cut or foreign
// text is refused, and a rewrite replaces the whole record.
#include "updatemanager/upgrade/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/testing/temp_dir.h"

namespace {

// Every field is set, and the paths contain a space, so a round trip that drops or mangles any
// field shows up as an inequality.
upgrade::JournalRecord Sample(upgrade::Phase phase) {
  upgrade::JournalRecord r;
  r.phase = phase;
  r.version = 1234;
  r.download = "/opt/Quill Mar/patch/1234";
  r.backup = "/opt/Quill Mar/patch/1234/backup";
  r.extracted = "/opt/Quill Mar/patch/1234/extracted";
  r.deadline = 1700000900;
  return r;
}

TEST(Journal, EveryPhaseRoundTrips) {
  for (upgrade::Phase phase : {upgrade::Phase::kStoppingAgent, upgrade::Phase::kBackingUp, upgrade::Phase::kInstalling,
                               upgrade::Phase::kStartingAgent, upgrade::Phase::kAwaitingConfirmation,
                               upgrade::Phase::kReportPending}) {
    SCOPED_TRACE(upgrade::PhaseName(phase));
    // ParseJournal gives std::nullopt when it refuses text, so has_value() separates a refusal
    // from a parse that merely differs.
    const auto parsed = upgrade::ParseJournal(upgrade::FormatJournal(Sample(phase)));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, Sample(phase));
  }
}

// The report a restore without a configuration owes keeps its exact text,
// trailing space, quotes and line breaks included.
TEST(Journal, OwedReportRoundTrips) {
  for (const char* message : {"Rolled back to previous version since service didn't communicate ", "",
                              "two\nlines \"quoted\" \\ end"}) {
    SCOPED_TRACE(message);
    upgrade::JournalRecord owed = Sample(upgrade::Phase::kReportPending);
    // The status is true only for the empty message, so the cases cover both status values along
    // with the three message shapes.
    owed.reportStatus = *message == '\0';
    owed.reportMessage = message;
    const std::string text = upgrade::FormatJournal(owed);
    // Nine lines are phase, version, download, backup, extracted, deadline, report, message and
    // end; the count stays nine even for the two-line message, so its line break must be escaped
    // inside the quoted value.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;
    const auto parsed = upgrade::ParseJournal(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, owed);
  }
}

// Each of these texts must give std::nullopt rather than a partial record; in particular a text
// lacking its end line is refused even when every key before it is intact.
TEST(Journal, CutOrForeignTextIsRefused) {
  const std::string whole = upgrade::FormatJournal(Sample(upgrade::Phase::kInstalling));
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut before its end line", whole.substr(0, whole.find("end\n"))},
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
      {"unknown phase", "phase=dancing\nversion=1\ndownload=d\nbackup=b\nextracted=e\ndeadline=0\nend\n"},
      {"version not a number", "phase=installing\nversion=1x\ndownload=d\nbackup=b\nextracted=e\ndeadline=0\nend\n"},
      {"a key missing", "phase=installing\nversion=1\ndownload=d\nextracted=e\ndeadline=0\nend\n"},
      {"a line without a value", "phase=installing\nversion\nend\n"},
      {"an owed report without its message",
       "phase=report-pending\nversion=1\ndownload=d\nbackup=b\nextracted=e\ndeadline=0\nreport=false\nend\n"},
      {"an owed report with an unquoted message",
       "phase=report-pending\nversion=1\ndownload=d\nbackup=b\nextracted=e\ndeadline=0\nreport=false\n"
       "message=rolled back\nend\n"},
      {"an owed report whose status is neither",
       "phase=report-pending\nversion=1\ndownload=d\nbackup=b\nextracted=e\ndeadline=0\nreport=yes\n"
       "message=\"\"\nend\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upgrade::ParseJournal(c.text), std::nullopt) << c.name;
  }
}

TEST(Journal, FileWriteReplacesReadsAndRemoves) {
  testing_support::TempDir dir;
  upgrade::FileJournal journal(dir.Child("upgrade.journal"));

  // An absent file is not an error: Read gives no record and no error, unlike a malformed file,
  // which gives an error.
  auto [none, none_err] = journal.Read();
  EXPECT_FALSE(none_err);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_FALSE(journal.Remove()) << "removing an absent journal is no error";

  // The second Write must replace the first record whole, so Read sees only the installing phase,
  // with nothing left over from the backing-up record.
  ASSERT_FALSE(journal.Write(Sample(upgrade::Phase::kBackingUp)));
  ASSERT_FALSE(journal.Write(Sample(upgrade::Phase::kInstalling)));
  auto [record, err] = journal.Read();
  ASSERT_FALSE(err);
  EXPECT_EQ(record, Sample(upgrade::Phase::kInstalling));
  // Write goes through the .tmp sibling and renames it into place, so no temporary file should
  // remain afterwards.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "upgrade.journal.tmp")) << "the temporary file is renamed";

  ASSERT_FALSE(journal.Remove());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "upgrade.journal"));
}

TEST(Journal, MalformedFileIsAnError) {
  testing_support::TempDir dir;
  // The text stops before its end line, so Read reports it as malformed instead of treating it
  // like a missing journal.
  upgrade::FileJournal journal(dir.Write("upgrade.journal", "phase=installing\nversion=12"));
  auto [record, err] = journal.Read();
  EXPECT_EQ(record, std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("is malformed"), std::string::npos) << err.Text();
}

TEST(Journal, WriteIntoAMissingFolderFails) {
  testing_support::TempDir dir;
  upgrade::FileJournal journal(dir.Child("no/such/folder/upgrade.journal"));
  // Write does not create missing parent folders; it returns an error instead.
  EXPECT_TRUE(journal.Write(Sample(upgrade::Phase::kInstalling)));
}

}  // namespace
