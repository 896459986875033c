// Real speech for the synthesis service: the text in Mandarin by espeak-ng, encoded to MP3 by
// lame, so that a person trying the monitor hears what it announces.
#pragma once

#include <string>
#include <string_view>

namespace lanling::standin {

// The MP3 of `utf8_text` spoken; empty when either program is missing or fails (the first such
// failure is said once on standard error).
[[nodiscard]] std::string SpokenMp3(std::string_view utf8_text);

}  // namespace lanling::standin
