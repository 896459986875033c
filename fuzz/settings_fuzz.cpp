// The settings file reader and writer. Parts: the file as found, a key, a value. A write that
// succeeds must read back (for a value the reader keeps as it is) and leave every other key of
// the file alone.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/settings/program_paths.h"
#include "support/settings/settings_store.h"
#include "support/text/gbk.h"

namespace {

using lanling::fuzz::Require;

// Every write is fsync'ed: a folder in memory keeps that cheap.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string name = (base / "lanling-settings-fuzz-XXXXXX").string();
    Require(::mkdtemp(name.data()) != nullptr, "a scratch folder can be made");
    lanling::OverrideProgramDirectory(name);
    return std::filesystem::path(name);
  }();
  return folder;
}

// The (section, key) pairs the file seems to hold, read naively: they are only probes.
std::vector<std::pair<std::string, std::string>> Probes(std::string_view file) {
  std::vector<std::pair<std::string, std::string>> probes;
  std::string section;
  std::size_t start = 0;
  while (start <= file.size() && probes.size() < 32) {
    std::size_t end = file.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = file.substr(start, end - start);
    start = end + 1;
    if (line.starts_with('[') && line.find(']') != std::string_view::npos) {
      section = std::string(line.substr(1, line.find(']') - 1));
    } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      probes.emplace_back(section, std::string(line.substr(0, equals)));
    }
  }
  return probes;
}

bool AsciiCaseEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A value the reader gives back byte for byte: one line, no blanks or quotes at its ends.
bool KeptAsWritten(std::string_view value) {
  if (value.size() > lanling::kSettingValueLimit) return false;
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  if (value.empty()) return true;
  constexpr std::string_view kBlanks = " \t\v\f\x1a";
  if (kBlanks.find(value.front()) != std::string_view::npos ||
      kBlanks.find(value.back()) != std::string_view::npos) {
    return false;
  }
  return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lanling::fuzz::SplitInput(data, size, 3);
  const std::filesystem::path file = Folder() / "sz.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
  }
  static const std::string kSection = lanling::Gbk("设置");
  constexpr std::string_view kAbsent = "\x01" "absent";
  const std::string_view key = parts[1];
  const std::string_view value = parts[2];

  const auto probes = Probes(parts[0]);
  std::vector<std::string> before;
  for (const auto& [section, name] : probes) {
    before.push_back(lanling::ReadSettingIn(section, name, kAbsent));
  }

  if (!lanling::WriteSetting(key, value)) return 0;

  // Two different defaults: a value may itself read as one of them.
  const std::string read = lanling::ReadSetting(key, kAbsent);
  Require(read != kAbsent || lanling::ReadSetting(key, "\x02other") != "\x02other",
          "a written key is found again");
  if (KeptAsWritten(value)) Require(read == value, "a written value reads back");
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const auto& [section, name] = probes[i];
    if (AsciiCaseEqual(name, key) || name.find('\0') != std::string::npos) continue;
    Require(lanling::ReadSettingIn(section, name, kAbsent) == before[i],
            "writing one key leaves the others alone");
  }
  return 0;
}
