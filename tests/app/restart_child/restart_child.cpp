// A Windows program the restart test copies into a folder of its own and starts: each run adds a
// line to runs.txt beside it; the first run then restarts itself through Restart.bat, as the
// real program does, and ends.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/restart_control.h"

int main() {
  const std::filesystem::path executable = lanling::ExecutablePath();
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path runs = folder / "runs.txt";
  int earlier = 0;
  {
    std::ifstream in(runs);
    for (std::string line; std::getline(in, line);) ++earlier;
  }
  std::ofstream(runs, std::ios::app) << "run\n";
  if (earlier > 0) return 0;
  if (!lanling::StartRestartLauncher(executable, folder, 1)) return 2;
  lanling::TerminateSelf();
  return 3;
}
