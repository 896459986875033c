// The settings file sz.ini next to the executable: the program's only persistent state and the
// hand-over channel between a window that decides something and the window it opens.
//
// The file keeps the layout the Windows private-profile functions read and write: "[section]"
// lines and "key=value" lines in GBK, CR LF line ends. Every access reads the file afresh; nothing
// is cached. A write replaces the whole file atomically (temporary file, fsync, rename), so a crash
// never leaves half a file behind, and writes within the process are serialised so that two
// threads writing different keys keep both.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lanling {

// DataDirectory() / "sz.ini".
[[nodiscard]] std::filesystem::path SettingsFilePath();

// The Windows reader fills a 10240-byte buffer, so a value keeps at most 10239 bytes (and, here,
// never half of a GBK character).
inline constexpr std::size_t kSettingValueLimit = 10239;

// Reads `key` (GBK) of the section 设置. An absent key, section or file yields `default_value`;
// a key present with an empty value yields empty text.
[[nodiscard]] std::string ReadSetting(std::string_view key, std::string_view default_value);

// Writes `key` = `value` into the section 设置, creating file and section when needed. A value is
// one line: it ends at its first line break. False when the file could not be written (read-only
// file, missing or read-only directory) or the key is not a valid key; callers may ignore it.
bool WriteSetting(std::string_view key, std::string_view value);

// The same on any section (GBK name) of sz.ini.
[[nodiscard]] std::string ReadSettingIn(std::string_view section, std::string_view key,
                                        std::string_view default_value);
bool WriteSettingIn(std::string_view section, std::string_view key, std::string_view value);

struct SettingEntry {
  std::string_view key;
  std::string_view value;
};

// Writes every entry into `section` in one replacement of the file, so that another process
// reading it sees all of them or none. Nothing is written when a key is not valid.
bool WriteSettingsIn(std::string_view section, std::span<const SettingEntry> entries);

}  // namespace lanling
