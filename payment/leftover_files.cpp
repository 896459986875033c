/*
 * Clears what earlier runs left behind: temporaries beside the program, audio files, and the shot
 * folders in the audio folder. Each removal ignores errors, so a file that cannot be removed stays
 * and start-up goes on.
 */
#include "payment/leftover_files.h"

#include <cctype>
#include <string_view>
#include <system_error>

#include "payment/speech.h"
#include "support/settings/atomic_file.h"
#include "support/settings/file_system.h"
#include "support/settings/program_paths.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShotFolderPrefix = "lanling-shot-";
constexpr std::size_t kShotFolderRandom = 6;  // mkdtemp's XXXXXX

bool IsShotFolderName(std::string_view name) {
  // The name must be the prefix plus exactly six letters or digits. "lanling-shot-a1B2c3" passes,
  // while "lanling-shot-a1B2c" and "lanling-shot-a1B2c." do not.
  if (name.size() != kShotFolderPrefix.size() + kShotFolderRandom ||
      !name.starts_with(kShotFolderPrefix)) {
    return false;
  }
  for (const char c : name.substr(kShotFolderPrefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Only real folders of this user: a link carrying the name is not followed into someone's files.
void RemoveLeftoverShotFolders(const fs::path& directory) {
  std::error_code error;
  // The first listing error ends the scan. Folders not yet visited stay for the next start.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (!IsShotFolderName(Utf8FromPath(it->path().filename()))) continue;
    if (IsOwnEntry(it->path(), EntryKind::kFolder)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

}  // namespace

void RemoveLeftoverFiles(const std::filesystem::path& program_directory,
                         const std::filesystem::path& audio_directory) {
  RemoveLeftoverTemporaries(program_directory);
  RemoveLeftoverAudio(audio_directory);
  RemoveLeftoverShotFolders(audio_directory);
}

}  // namespace lanling
