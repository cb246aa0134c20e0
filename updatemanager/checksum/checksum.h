// MD5 sums of downloaded package files.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "common/base/error.h"
#include "common/platform/file_reader.h"

namespace config {

// The MD5 digest of the file's content as 32 lower-case hexadecimal
// characters. The file is read as a stream through a fixed buffer; a link at
// filePath is refused, not followed.
std::pair<std::string, base::Error> hashFileMD5(const std::string& filePath);
// The same through a file already open, read from its start.
std::pair<std::string, base::Error> hashFileMD5(platform::FileReader& file);

// Whether the file's MD5 text equals chkmd5sum byte for byte: an expected
// sum in capitals, with blanks around it, or empty never matches. A file
// that cannot be hashed is logged and reported as "Error while checking
// MD5Sum".
std::pair<bool, base::Error> CheckMD5Sum(const std::string& filePath, const std::string& chkmd5sum);

// CheckMD5Sum opening the file once and, when no error occurred, handing that
// handle back: the caller goes on reading exactly the bytes that were
// checked, whatever is put at filePath meanwhile.
std::tuple<bool, base::Error, std::optional<platform::FileReader>> CheckMD5SumKeepOpen(const std::string& filePath,
                                                                                       const std::string& chkmd5sum);

}  // namespace config
