#include "quillmarticket/notification.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/base/files.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "quillmarticket/utils.h"

namespace quillmarticket {
namespace {

constexpr std::string_view kShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::string_view kCommonAppData = "Common AppData";
constexpr std::string_view kQuillmarFolder = "Quillmar";

// Lexical clean-up of a slash-separated path.
std::string CleanSlashes(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

// A name that stays a file of the Quillmar folder: no separators of either
// platform, no drive or stream colon, no dot names.
bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

std::string SlashJoin(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? std::string() : CleanSlashes(joined);
}

std::string CommonAppDataFolder(const Println& out) {
  return GetValueFromRegistry(std::string(kShellFolders), std::string(kCommonAppData), out);
}

std::string MessagePath(std::string_view common_folder, std::string_view tray_html) {
  return SlashJoin({common_folder, kQuillmarFolder, tray_html});
}

std::pair<std::string, base::Error> ConsumeMessageFile(std::string_view common_folder, std::string_view tray_html) {
  const std::string path = MessagePath(common_folder, tray_html);
  if (!PlainFileName(tray_html)) {
    // Removing what such a name points at could delete files the agent never
    // left for us, so nothing is touched.
    return {std::string(), base::Error::New(text::Sprintf("open %s: not a message file name: %q", path, tray_html))};
  }
  auto result = files::ReadFile(path);
  std::error_code ec;
  const std::filesystem::path native = paths::FromUtf8(path);
  if (!std::filesystem::is_directory(native, ec)) {
    // Windows refuses to delete a read-only file; the agent's message is
    // consumed all the same. A failed removal is not reported.
    std::filesystem::permissions(native, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
    std::filesystem::remove(native, ec);
  }
  return result;
}

}  // namespace quillmarticket
