#include "support/settings/settings_store.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "support/settings/atomic_file.h"
#include "support/settings/program_paths.h"
#include "support/text/gbk.h"

namespace lanling {
namespace {

bool IsGbkLead(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x81 && value <= 0xFE;
}

// The blanks the Windows profile reader trims around names and values (0x1A is the old end-of-file
// mark). None of them can be the second byte of a GBK character.
bool IsProfileBlank(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\v' ||
         byte == '\f' || byte == '\x1a';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsProfileBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsProfileBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

// Names compare without ASCII case, but only on single-byte characters: the second byte of a GBK
// character may look like a letter and must still match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (IsGbkLead(a[i]) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// Position of the first `wanted` single-byte character, skipping over GBK pairs.
std::size_t FindSingleByte(std::string_view text, char wanted) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == wanted) return i;
    if (IsGbkLead(text[i])) ++i;
  }
  return std::string_view::npos;
}

// Cuts to `limit` bytes without leaving the first byte of a GBK pair alone at the end.
std::string_view CutWhole(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  while (end < limit) {
    const std::size_t width = IsGbkLead(text[end]) && end + 1 < text.size() ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return text.substr(0, end);
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

struct Line {
  enum class Kind { kOther, kSection, kEntry } kind = Kind::kOther;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // entry value, trimmed, quotes kept
};

Line ParseLine(std::string_view raw) {
  const std::string_view text = TrimBlanks(raw);
  if (text.empty() || text.front() == ';') return {};
  if (text.front() == '[') {
    const std::string_view inner = text.substr(1);
    return {Line::Kind::kSection, TrimBlanks(inner.substr(0, FindSingleByte(inner, ']'))), {}};
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  return {Line::Kind::kEntry, TrimBlanks(text.substr(0, equals)),
          TrimBlanks(text.substr(equals + 1))};
}

// Where a key lives in the file, by line index.
struct Place {
  std::optional<std::size_t> section;  // the section header
  std::optional<std::size_t> entry;    // the key's line
  std::size_t last_content = 0;        // the section's last non-blank line
};

Place Locate(const std::vector<std::string_view>& lines, std::string_view section,
             std::string_view key) {
  Place place;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line line = ParseLine(lines[i]);
    if (line.kind == Line::Kind::kSection) {
      if (place.section) break;  // the first section of that name is the one that counts
      if (SameName(line.name, section)) place.section = place.last_content = i;
      continue;
    }
    if (!place.section) continue;
    if (!TrimBlanks(lines[i]).empty()) place.last_content = i;
    if (line.kind == Line::Kind::kEntry && !place.entry && SameName(line.name, key)) {
      place.entry = i;
    }
  }
  return place;
}

std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::string UpdatedText(std::string_view old_text, std::string_view section, std::string_view key,
                        std::string_view value) {
  const std::vector<std::string_view> lines = SplitLines(old_text);
  const Place place = Locate(lines, section, key);
  std::string entry;
  if (place.entry) {
    entry = std::string(ParseLine(lines[*place.entry]).name);  // keeps the key's own spelling
  } else {
    entry = std::string(key);
  }
  entry += '=';
  entry += value;

  std::string text;
  text.reserve(old_text.size() + entry.size() + section.size() + 8);
  auto add_line = [&text](std::string_view line) {
    text += line;
    text += "\r\n";
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (place.entry && i == *place.entry) {
      add_line(entry);
      continue;
    }
    add_line(lines[i]);
    if (place.section && !place.entry && i == place.last_content) add_line(entry);
  }
  if (!place.section) {
    add_line("[" + std::string(section) + "]");
    add_line(entry);
  }
  return text;
}

bool IsGbkTrail(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x40 && value <= 0xFE && value != 0x7F;
}

// A name must read back as itself: whole GBK pairs only, nothing that ends a line or a name,
// and none of the characters that mark sections and comments where a character starts.
bool ValidName(std::string_view name) {
  if (name.empty() || TrimBlanks(name).size() != name.size() || name.front() == ';') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char byte = name[i];
    if (byte == '\r' || byte == '\n' || byte == '=' || byte == '\0') return false;
    if (IsGbkLead(byte)) {
      if (i + 1 >= name.size() || !IsGbkTrail(name[i + 1])) return false;
      ++i;
    } else if (byte == '[' || byte == ']') {
      return false;
    }
  }
  return true;
}

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

const std::string& SettingsSection() {
  static const std::string section = Gbk("设置");
  return section;
}

}  // namespace

std::filesystem::path SettingsFilePath() { return DataDirectory() / "sz.ini"; }

std::string ReadSettingIn(std::string_view section, std::string_view key,
                          std::string_view default_value) {
  const std::filesystem::path path = SettingsFilePath();
  std::optional<std::string> text;
  {
    const DirectoryLock lock(ResolveLinks(path).parent_path(), DirectoryLock::Mode::kShared);
    text = ReadFile(path);
  }
  if (!text) return std::string(default_value);
  const std::vector<std::string_view> lines = SplitLines(*text);
  const Place place = Locate(lines, section, key);
  if (!place.entry) return std::string(default_value);
  return std::string(
      CutWhole(StripQuotes(ParseLine(lines[*place.entry]).value), kSettingValueLimit));
}

bool WriteSettingIn(std::string_view section, std::string_view key, std::string_view value) {
  const SettingEntry entry{key, value};
  return WriteSettingsIn(section, std::span(&entry, 1));
}

bool WriteSettingsIn(std::string_view section, std::span<const SettingEntry> entries) {
  if (!ValidName(section)) return false;
  for (const SettingEntry& entry : entries) {
    if (!ValidName(entry.key)) return false;
  }

  std::lock_guard lock(WriteMutex());
  const std::filesystem::path path = SettingsFilePath();
  // Another process (a second start, a restart under way) may be writing the same file.
  const DirectoryLock file_lock(ResolveLinks(path).parent_path(), DirectoryLock::Mode::kExclusive);
  std::string text;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() != std::filesystem::file_type::not_found) {
    if (error) return false;
    // A read-only file stays as it is, as it would for the Windows writer, also for root.
    if (!std::filesystem::is_regular_file(status) ||
        (status.permissions() & std::filesystem::perms::owner_write) ==
            std::filesystem::perms::none) {
      return false;
    }
    std::optional<std::string> old_text = ReadFile(path);
    if (!old_text) return false;  // never replace a file we could not read
    text = std::move(*old_text);
  }
  for (const SettingEntry& entry : entries) {
    const std::string_view value =
        entry.value.substr(0, std::min(entry.value.find('\r'), entry.value.find('\n')));
    text = UpdatedText(text, section, entry.key, value);
  }
  return ReplaceFileAtomically(path, text, 0600);
}

std::string ReadSetting(std::string_view key, std::string_view default_value) {
  return ReadSettingIn(SettingsSection(), key, default_value);
}

bool WriteSetting(std::string_view key, std::string_view value) {
  return WriteSettingIn(SettingsSection(), key, value);
}

}  // namespace lanling
