// Where the program keeps its files. Everything lives next to the executable, so a copied folder
// is a whole installation; tests point the directory elsewhere.
#pragma once

#include <filesystem>
#include <string_view>

namespace lanling {

// The directory of the running executable (not the working directory).
[[nodiscard]] std::filesystem::path ProgramDirectory();

// Makes ProgramDirectory() answer `directory` from now on; an empty path restores the default.
void OverrideProgramDirectory(const std::filesystem::path& directory);

// A path named by program text (GBK, e.g. a value of sz.ini) in the file system's own encoding
// (UTF-8): the one place where a GBK text becomes a path.
[[nodiscard]] std::filesystem::path PathFromGbk(std::string_view gbk);

// The user's temporary folder.
[[nodiscard]] std::filesystem::path TempDirectory();

}  // namespace lanling
