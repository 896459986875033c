#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "payment/voice_synthesis.h"
#include "support/runtime/run_program.h"
#include "support/settings/atomic_file.h"
#include "support/settings/file_system.h"
#include "support/text/text.h"

namespace lanling {
namespace {

namespace fs = std::filesystem;

// A folder of our own for the synthesiser's files: made new, readable by this user only.
class ScratchFolder final {
 public:
  ScratchFolder() {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (!error) path_ = CreatePrivateFolder(temporary, "lanling-voice-");
  }
  ~ScratchFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::optional<std::string> SynthesiseSentence(std::string_view sentence,
                                              const std::string& synthesiser,
                                              std::chrono::milliseconds limit,
                                              std::stop_token stop) {
  if (synthesiser.empty() || sentence.empty()) return std::nullopt;
  const ScratchFolder scratch;
  if (scratch.path().empty()) return std::nullopt;
  // The text goes in a file rather than on the command line, where a head beginning with "-"
  // would be taken for an option.
  const fs::path text_file = scratch.path() / "text.txt";
  const fs::path wav_file = scratch.path() / "voice.wav";
  if (!ReplaceFileAtomically(text_file, GbkToUtf8(sentence), 0600, FileSync::kOff)) {
    return std::nullopt;
  }
  const RunResult result = RunProgram(
      {synthesiser, "-v", "cmn", "-b", "1", "-f", text_file.string(), "-w", wav_file.string()},
      limit, std::move(stop));
  if (result != RunResult::kSucceeded) return std::nullopt;
  std::ifstream in(wav_file, std::ios::binary);
  std::string wav{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || wav.size() <= kWavHeaderBytes || !wav.starts_with("RIFF")) return std::nullopt;
  return wav;
}

}  // namespace lanling
