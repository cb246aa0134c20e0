// A process that only waits: copied under the agent's and the window
// program's names, it gives the process listing and killing something real
// to find. Usage: sleeper [seconds] (default 300).
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 300;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}
