// Key-equals-value line files: "key = value" per line, values with their
// double quotes removed. serverkey.txt, assetinfo.conf and the ticket
// template are read this way.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"

namespace registry {

using KeyValues = std::map<std::string, std::string>;

// What distinguishes the programs' readers.
struct LineReaderStyle {
  // Receives each diagnostic message.
  std::function<void(const std::string& message)> report;
  // The error text for a file that does not exist.
  std::function<std::string(const std::string& path)> missing_file_text;
  // Whether lines without " = " are reported (they are always skipped).
  bool report_malformed_lines = true;
};

// Parses text line by line: trimmed lines split at every " = "; the key is
// the first part as written, the value the second with all double quotes
// removed and then trimmed; later keys replace earlier ones.
KeyValues ParseKeyValues(std::string_view text, const LineReaderStyle& style, std::string_view source_name);

// Reads and parses a file, reporting through the style.
std::pair<KeyValues, base::Error> ReadKeyValueFile(const std::string& path, const LineReaderStyle& style);

// True when the file's status can be read without error.
bool isFileExists(const std::string& path);

// The updater's reader: diagnostics to the plain logger, and the fixed error
// text "assetinfo.conf - File Not Found" whatever file was asked for.
std::pair<KeyValues, base::Error> ReadAssetInfo(const std::string& path);

// The window program's reader: diagnostics to standard output, "PATH - File
// Not Found", malformed lines skipped silently. With is_file off, source is
// the text itself and the result never carries an error.
std::pair<KeyValues, base::Error> ReadFileInfo(const std::string& source, bool is_file);

}  // namespace registry
