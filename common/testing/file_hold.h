// What a test can put at a path to keep the updater's package reader
// (platform::FileReader) from opening it, and how that reader's open file
// stands against others, in each platform's own terms.
#pragma once

#include <filesystem>
#include <memory>

namespace testing_support {

// Made at a path before anything is written there: on POSIX a link to an
// empty file beside it (the reader does not follow links), on Windows a
// writer holding the file open (the reader shares with readers only). The
// writer lets go when the hold is destroyed; the link stays.
class ReaderHold {
 public:
  explicit ReaderHold(const std::filesystem::path& path);

 private:
  std::shared_ptr<void> writer_;
};

// Whether a file the reader holds open keeps its path: no rename over it, no
// writer and no removal meanwhile (Windows), or not (POSIX).
bool OpenFileKeepsItsPath();

}  // namespace testing_support
