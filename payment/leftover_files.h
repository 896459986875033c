// Start-up clean-up of the files an earlier run of this program left behind.
#pragma once

#include <filesystem>

namespace lanling {

// Removes what a crash or an ended run left: half-written temporary copies of sz.ini and of the
// record file in `program_directory`, and our MP3 files and screenshot folders (lanling-shot-*,
// which earlier versions made for a feedback mail) in `audio_directory`. Call it once at
// start, after the single-instance check, so that a second instance never removes a file the
// running one is still playing.
void RemoveLeftoverFiles(const std::filesystem::path& program_directory,
                         const std::filesystem::path& audio_directory);

}  // namespace lanling
