#include "payment/leftover_files.h"

#include "payment/speech.h"
#include "support/settings/atomic_file.h"

namespace lanling {

void RemoveLeftoverFiles(const std::filesystem::path& program_directory,
                         const std::filesystem::path& audio_directory) {
  RemoveLeftoverTemporaries(program_directory);
  RemoveLeftoverAudio(audio_directory);
}

}  // namespace lanling
