// Whole-file replacement that never leaves half a file behind: the bytes go into a fresh file
// beside the target, which is then renamed over it. A crash or a full disk leaves the old file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace lanling {

// kOn flushes the new file before the rename and the directory after it, so a power cut keeps
// either the old or the new content; kOff skips both flushes (benchmarks time them apart).
enum class FileSync { kOn, kOff };

// Replaces `path` with `bytes`, the new file carrying permission bits `mode`. False when nothing
// was replaced; the old file is then untouched and no temporary file stays behind.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           FileSync sync = FileSync::kOn);

}  // namespace lanling
