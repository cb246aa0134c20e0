// A stand-in for the installer an upgrade package carries.
//
//   testinstaller --patchDirectory=P --installDirectory=I --intallType=TASK
//                 [--noise=BYTES]
//
// Each call appends one JSON line {"task":..., "args":[...], "exit":N} to the
// record file that sits beside the installation folder: "I.installer-calls"
// (so "C:\Quill Mar" is recorded in "C:\Quill Mar.installer-calls"), outside
// the installation whose contents tests compare. Without --installDirectory
// the record goes to "installer-calls" in the current folder.
//
// The exit code comes from "installer-exit.txt" in the program's own folder,
// so the same binary serves every package: lines "TASK=CODE", with "*" for
// every task not named; no file or no matching line means 0.
//
// A task named in "I.installer-hold" (beside the installation, like the
// record) waits after its record is written until that file is removed, at
// most a minute: a test can cut the caller while the task runs.
//
// One line goes to standard output and one to standard error, so callers can
// see that both streams are collected; --noise=BYTES adds that many bytes to
// each stream, interleaved, to show that a talkative child cannot stall,
// then "testinstaller: end of noise" as the last line.
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/paths.h"
#include "common/platform/args.h"

namespace {

std::string ValueOf(const std::vector<std::string>& args, const std::string& prefix) {
  for (const auto& a : args) {
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  }
  return "";
}

int ExitCodeFor(const std::filesystem::path& table, const std::string& task) {
  std::ifstream in(table);
  std::string line;
  int fallback = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int code = std::atoi(line.c_str() + eq + 1);
    if (name == task) return code;
    if (name == "*") fallback = code;
  }
  return fallback;
}

void Noise(long bytes) {
  const std::string chunk(1024, 'n');
  for (long done = 0; done < bytes; done += static_cast<long>(chunk.size())) {
    std::fwrite(chunk.data(), 1, chunk.size(), stdout);
    std::fwrite(chunk.data(), 1, chunk.size(), stderr);
  }
  std::fflush(stderr);
  std::printf("testinstaller: end of noise\n");
  std::fflush(stdout);
}

void HoldWhileNamed(const std::filesystem::path& hold, const std::string& task) {
  for (int i = 0; i < 600; ++i) {
    std::ifstream in(hold);
    std::string named;
    if (!in || !std::getline(in, named) || named != task) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = platform::CommandLineArgs(argc, argv);
  const std::vector<std::string> args(all.begin() + 1, all.end());
  const std::string task = ValueOf(args, "--intallType=");
  const std::string install = ValueOf(args, "--installDirectory=");

  std::filesystem::path self = paths::FromUtf8(all[0]);
  const int code = ExitCodeFor(self.parent_path() / "installer-exit.txt", task);

  std::filesystem::path record = paths::FromUtf8("installer-calls");
  if (!install.empty()) {
    std::filesystem::path dir = paths::FromUtf8(install);
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator
    record = dir;
    record += paths::FromUtf8(".installer-calls");
  }
  nlohmann::json line = {{"task", task}, {"args", args}, {"exit", code}};
  std::ofstream(record, std::ios::app) << line.dump() << "\n";
  if (!install.empty()) {
    std::filesystem::path hold = record;
    hold.replace_extension(".installer-hold");
    HoldWhileNamed(hold, task);
  }

  std::printf("testinstaller: task %s\n", task.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "testinstaller: exit %d\n", code);
  if (const std::string noise = ValueOf(args, "--noise="); !noise.empty()) Noise(std::atol(noise.c_str()));
  return code;
}
