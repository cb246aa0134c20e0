// What the platform's service manager holds after the wrapper registered a
// service, checked directly against the manager.
#pragma once

#include <filesystem>
#include <string>

#include "updatemanager/winservice/service.h"

namespace testing_support {

// A configuration that registers with a manager the test may change.
winservice::Config RegistrationConfig(const std::filesystem::path& dir);
// An executable path with a blank in it.
std::string RegistrationExecutable(const std::filesystem::path& dir);
// Removes a service of the same name left by an earlier, interrupted run.
void RemoveLeftover(winservice::Service& service);
// Automatic start, the display name, the description and the command line.
void ExpectRegistered(const winservice::Service& service);
void ExpectUnregistered(const winservice::Service& service);

}  // namespace testing_support
