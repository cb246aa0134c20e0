/*
 * Checks registration on the systemd side against a unit directory and a shell script that
 * replaces systemctl, both under the test's directory. RegistrationConfig must run first: it
 * stores that directory in g_dir, and UnitFile and the checks read it afterwards. The script
 * appends each call's arguments to "calls", answers is-active with "inactive" and exit 3, and
 * succeeds on everything else.
 */
#include "updatemanager/winservice/tests/registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace testing_support {
namespace {

std::filesystem::path g_dir;

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The escaped unit name for "qm test updater $x%y": each blank becomes \x20, '$' becomes \x24 and
// '%' becomes \x25.
std::filesystem::path UnitFile() { return g_dir / "units" / "qm\\x20test\\x20updater\\x20\\x24x\\x25y.service"; }

}  // namespace

winservice::Config RegistrationConfig(const std::filesystem::path& dir) {
  g_dir = dir;
  std::filesystem::create_directories(dir / "units");
  // Stands in for systemctl: records its arguments; every unit is inactive.
  const auto script = dir / "systemctl";
  std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (dir / "calls").string()
                        << "'\nif [ \"$1\" = is-active ]; then echo inactive; exit 3; fi\nexit 0\n";
  // The execute bits let the wrapper run the script as its systemctl.
  chmod(script.c_str(), 0755);
  winservice::Config config;
  config.UnitDirectory = (dir / "units").string();
  config.Systemctl = script.string();
  return config;
}

std::string RegistrationExecutable(const std::filesystem::path&) { return "/opt/qm test/bin/tovrin"; }

void RemoveLeftover(winservice::Service&) {}

void ExpectRegistered(const winservice::Service&) {
  const std::string unit = Read(UnitFile());
  EXPECT_NE(unit.find("\nDescription=RMM agent upgrade\n"), std::string::npos) << unit;
  // Every argument is quoted, and '$' and '%' are doubled because systemd expands both in unit
  // files.
  EXPECT_NE(unit.find("\nExecStart=\"/opt/qm test/bin/tovrin\" \"--service-name\" \"qm test updater $$x%%y\"\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
  // Exactly two calls, in this order: a reload, then an enable with "--" before the unit. There is
  // no start.
  EXPECT_EQ(Read(g_dir / "calls"), "daemon-reload\nenable -- qm\\x20test\\x20updater\\x20\\x24x\\x25y.service\n");
}

void ExpectUnregistered(const winservice::Service&) { EXPECT_FALSE(std::filesystem::exists(UnitFile())); }

}  // namespace testing_support
