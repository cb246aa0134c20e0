#include "common/platform/args.h"
#include "common/platform/process.h"
#include "updatemanager/cmd/tovrin/tovrin.h"

int main(int argc, char** argv) {
  // The updater runs as SYSTEM from a folder others may once have written
  // to: no library is ever loaded from there.
  platform::LoadLibrariesFromSystemFolderOnly();
  return tovrin::Main(platform::CommandLineArgs(argc, argv));
}
