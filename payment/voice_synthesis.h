// The voice of this computer, for the payment sentence where no kept parts of the shop's voice
// say it: espeak-ng's Mandarin on Linux (a program run), the system's speech API on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace lanling {

// The smallest WAV file: a RIFF header, a format chunk and a data chunk.
inline constexpr std::size_t kWavHeaderBytes = 44;

// `sentence` (GBK) spoken into a WAV file's bytes. Nothing when `synthesiser` is empty (no local
// voice wanted), the system has no voice that speaks it, `limit` passes or `stop` comes first.
// On Linux `synthesiser` names the program (given espeak-ng's options); on Windows any name
// picks the system's default voice.
[[nodiscard]] std::optional<std::string> SynthesiseSentence(std::string_view sentence,
                                                            const std::string& synthesiser,
                                                            std::chrono::milliseconds limit,
                                                            std::stop_token stop);

}  // namespace lanling
