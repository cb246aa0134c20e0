#include <string>

#include "common/base/text.h"
#include "quillmarticket/utils.h"

namespace quillmarticket {
namespace {

struct MachineFolder {
  const char* key_path;
  const char* value_name;
  const char* folder;
};

// The Linux counterparts of the machine-wide Windows folders the program
// reads. Common AppData (C:\ProgramData) is the state folder shared by all
// users: /var/lib.
constexpr MachineFolder kMachineFolders[] = {
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Common AppData", "/var/lib"},
};

}  // namespace

std::string GetValueFromRegistry(const std::string& key_path, const std::string& value_name, const Println& out) {
  bool key_known = false;
  for (const MachineFolder& f : kMachineFolders) {
    if (key_path != f.key_path) continue;
    key_known = true;
    if (value_name == f.value_name) return f.folder;
  }
  if (!key_known) {
    out(text::Join("E! Error while opening registry", "The system cannot find the file specified."));
  } else {
    out(text::Join("E! Error while GetStringValue", "The system cannot find the file specified."));
  }
  return {};
}

}  // namespace quillmarticket
