// The restart launcher texts. Parts: a program file name, a directory, an executable path, then
// delay bytes. The POSIX script hands the shell back the exact directory and executable; the
// batch text keeps its four lines and hands the batch reader back the exact file name.
#include <optional>
#include <string>
#include <vector>

#include "app/restart_control.h"
#include "fuzz/fuzz_support.h"

namespace {

using lanling::fuzz::Require;
using lanling::fuzz::Without;

// Reads one shell word made of single-quoted pieces and backslash-escaped quotes, from `at` up to
// the first byte outside quotes that is neither; nullopt when a quote is left open.
std::optional<std::string> ShellWord(std::string_view text, std::size_t& at) {
  std::string word;
  while (at < text.size()) {
    if (text.substr(at, 2) == "\\'") {
      word += '\'';
      at += 2;
    } else if (text[at] == '\'') {
      const std::size_t close = text.find('\'', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      break;
    }
  }
  return word;
}

std::vector<std::string_view> SplitLines(std::string_view text, std::string_view end) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find(end); at != std::string_view::npos; at = text.find(end, from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + end.size();
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::string BatchUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      Require(i + 1 < text.size() && text[i + 1] == '%', "a lone % never reaches the batch reader");
      ++i;
    }
    out += text[i];
  }
  return out;
}

void CheckShellText(const std::string& directory, const std::string& executable, int count) {
  const std::string text = lanling::RestartShellText(4242, directory, executable, count);
  // Everything up to the self-removal is fixed text; the user's bytes come after it.
  constexpr std::string_view kChange = "rm -f -- \"$0\"\ncd ";
  std::size_t at = text.find(kChange);
  Require(at != std::string::npos, "the script changes to the program directory");
  at += kChange.size();
  Require(ShellWord(text, at) == directory, "the shell reads the directory back exactly");
  constexpr std::string_view kThenExec = " || exit 1\nexec ";
  Require(text.compare(at, kThenExec.size(), kThenExec) == 0, "the directory is one word");
  at += kThenExec.size();
  Require(ShellWord(text, at) == executable, "the shell reads the executable back exactly");
  Require(text.substr(at) == " </dev/null\n", "the executable is one word and the last");
}

void CheckBatText(std::string_view file_name, int count) {
  const std::string text = lanling::RestartBatText(file_name, count);
  const std::vector<std::string_view> lines = SplitLines(text, "\r\n");
  Require(lines.size() == 4, "the batch text keeps its four lines");
  Require(lines[1] == "@ping 127.0.0.1 -n " + std::to_string(count) + " >nul",
          "the delay line holds the count");
  constexpr std::string_view kStart = "start \"\" \"";
  Require(lines[2].starts_with(kStart) && lines[2].ends_with('"'), "the start line is quoted");
  const std::string_view quoted =
      lines[2].substr(kStart.size(), lines[2].size() - kStart.size() - 1);
  Require(BatchUnescape(quoted) == file_name, "the batch reader gets the file name back");
  Require(lines[3] == "del Restart.bat", "the batch text ends by deleting itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lanling::fuzz::SplitInput(data, size, 4);
  std::optional<int> seconds;
  if (!parts[3].empty()) {
    seconds = 0;
    for (const char c : parts[3].substr(0, 3)) seconds = *seconds * 256 + static_cast<unsigned char>(c);
    if (parts[3][0] == '-') seconds = -*seconds;
  }
  const int count = lanling::RestartDelayCount(seconds);
  Require(count >= 1, "the delay count is at least 1");
  // Windows file names hold no control byte and no double quote; a path from the kernel holds no
  // zero byte.
  CheckBatText(Without(parts[0], std::string("\"\r\n\0", 4)), count);
  CheckShellText(Without(parts[1], std::string("\0", 1)), Without(parts[2], std::string("\0", 1)),
                 count);
  return 0;
}
