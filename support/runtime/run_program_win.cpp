/*
 * Runs a program on Windows and waits for it to end. Each UTF-8 argument is converted to UTF-16
 * and quoted into one command line for CreateProcessW. The child is polled every few milliseconds,
 * so a stop request or the deadline is noticed between polls, and either one ends the child by
 * force. The result is success (exit code 0), failure, stop, timeout, or not started.
 */
#include <windows.h>

#include <string>

#include "support/runtime/run_program.h"

namespace lanling {
namespace {

constexpr std::chrono::milliseconds kPollInterval{5};

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The first call measured the length in wchar_t units. The string is sized to exactly that, and
  // since the input length is passed explicitly, no terminator is written.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back: quoted, with the
// backslashes before a quote doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes need doubling only when a quote follows them. For the argument a\"b (one
    // backslash, then a quote) this writes 2*1+1 = 3 backslashes before the quote. Before any
    // other character they are copied as counted.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows any trailing backslashes, so they are doubled: an argument ending in
  // one backslash ends in two, then the quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

RunResult EndByForce(HANDLE process, RunResult why) {
  TerminateProcess(process, 1);
  // Waiting after TerminateProcess means the child has ended before its handle is closed.
  WaitForSingleObject(process, INFINITE);
  return why;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                     std::stop_token stop) {
  if (argv.empty()) return RunResult::kNotStarted;
  std::wstring line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, Wide(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handles inherited and no console: the child neither reads ours nor writes into them.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return RunResult::kNotStarted;
  }
  CloseHandle(info.hThread);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  RunResult result = RunResult::kFailed;
  for (;;) {
    if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(kPollInterval.count())) ==
        WAIT_OBJECT_0) {
      DWORD status = 1;
      // Both a failed GetExitCodeProcess and any nonzero exit code count as failure.
      result = GetExitCodeProcess(info.hProcess, &status) && status == 0 ? RunResult::kSucceeded
                                                                         : RunResult::kFailed;
      break;
    }
    if (stop.stop_requested()) {
      result = EndByForce(info.hProcess, RunResult::kStopped);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result = EndByForce(info.hProcess, RunResult::kTimedOut);
      break;
    }
  }
  CloseHandle(info.hProcess);
  return result;
}

}  // namespace lanling
