/*
 * Reads key = value text. ParseKeyValues splits the text into lines and each line at " = ".
 * ReadKeyValueFile checks, opens, reads and closes a file around that parse, reporting each
 * failure through a LineReaderStyle. ReadAssetInfo and ReadFileInfo only choose a style: the
 * updater's plain log with a fixed missing-file text and malformed-line reports, or standard
 * output with the path in the text and no such reports.
 */
#include "common/registry/line_reader.h"

#include <cstdio>

#include "common/base/files.h"
#include "common/base/plainlog.h"
#include "common/base/strings.h"
#include "common/base/text.h"

namespace registry {

KeyValues ParseKeyValues(std::string_view text, const LineReaderStyle& style, std::string_view source_name) {
  KeyValues values;
  for (const std::string& line : strings::Split(text, "\n")) {
    // Only the first two parts are used, so "a = b = c" stores "b" under "a", and a repeated key
    // keeps its last value.
    const std::vector<std::string> parts = strings::Split(strings::TrimSpace(line), " = ");
    if (parts.size() < 2) {
      if (style.report_malformed_lines) {
        style.report(text::Join("E! length of conf is less then one after splitting with = sign", line, source_name));
      }
      continue;
    }
    // For example, the line ` host = "x y" ` gives key "host" and value "x y".
    values[parts[0]] = strings::TrimSpace(strings::RemoveAll(parts[1], "\""));
  }
  return values;
}

std::pair<KeyValues, base::Error> ReadKeyValueFile(const std::string& path, const LineReaderStyle& style) {
  // Existence is checked before opening, so a missing file returns the style's text rather than an
  // open error.
  if (!isFileExists(path)) {
    style.report("E! File Not Exists : " + path);
    return {{}, base::Error::New(style.missing_file_text(path))};
  }
  auto [reader, open_err] = files::Reader::Open(path);
  if (open_err) {
    style.report("E! Opening File: " + path + ", " + open_err.Text());
    return {{}, open_err};
  }
  auto [content, read_err] = reader.ReadAll();
  if (read_err) {
    style.report("E! Reading File: " + path + ", " + read_err.Text());
    (void)reader.Close();  // read-only: the read error is the one to report
    return {{}, read_err};
  }
  KeyValues values = ParseKeyValues(content, style, path);
  // On a close failure the parsed values are still returned, together with the close error.
  if (base::Error close_err = reader.Close()) {
    style.report("E! Closing File: " + path + ", " + close_err.Text());
    return {std::move(values), close_err};
  }
  return {std::move(values), {}};
}

bool isFileExists(const std::string& path) { return files::StatOk(path); }

std::pair<KeyValues, base::Error> ReadAssetInfo(const std::string& path) {
  // The style is built once; its missing-file text ignores the path.
  static const LineReaderStyle kUpdaterStyle{
      [](const std::string& message) { plainlog::Output(message); },
      [](const std::string&) { return std::string("assetinfo.conf - File Not Found"); },
      true,
  };
  return ReadKeyValueFile(path, kUpdaterStyle);
}

namespace {

const LineReaderStyle& WindowStyle() {
  static const LineReaderStyle kStyle{
      [](const std::string& message) { std::printf("%s\n", message.c_str()); },
      [](const std::string& path) { return path + " - File Not Found"; },
      false,
  };
  return kStyle;
}

}  // namespace

std::pair<KeyValues, base::Error> ReadFileInfo(const std::string& source, bool is_file) {
  // When is_file is false, source is the text itself, and it is parsed under the name "text"
  // without touching the file system.
  if (!is_file) return {ParseKeyValues(source, WindowStyle(), "text"), {}};
  return ReadKeyValueFile(source, WindowStyle());
}

}  // namespace registry
