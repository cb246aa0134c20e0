#include "platform/args.h"
#include "tovrin.h"

int main(int argc, char** argv) { return tovrin::Main(platform::CommandLineArgs(argc, argv)); }
