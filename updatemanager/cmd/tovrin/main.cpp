#include "common/platform/args.h"
#include "updatemanager/cmd/tovrin/tovrin.h"

int main(int argc, char** argv) { return tovrin::Main(platform::CommandLineArgs(argc, argv)); }
