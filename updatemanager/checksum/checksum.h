// MD5 sums of downloaded package files.
#pragma once

#include <string>
#include <utility>

#include "common/base/error.h"

namespace config {

// The MD5 digest of the file's content as 32 lower-case hexadecimal
// characters. The file is read as a stream through a fixed buffer.
std::pair<std::string, base::Error> hashFileMD5(const std::string& filePath);

// Whether the file's MD5 text equals chkmd5sum byte for byte: an expected
// sum in capitals, with blanks around it, or empty never matches. A file
// that cannot be hashed is logged and reported as "Error while checking
// MD5Sum".
std::pair<bool, base::Error> CheckMD5Sum(const std::string& filePath, const std::string& chkmd5sum);

}  // namespace config
