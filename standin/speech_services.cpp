// The speech token host and the synthesis host.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

#include "standin/request_text.h"
#include "standin/service_state.h"
#include "standin/spoken_audio.h"

namespace lanling::standin {

// Credentials are read from the query for both GET and POST; a POST body is not looked at.
void Standin::Impl::SpeechToken(const Req& req, Res& res) {
  const std::string query = RawQuery(req);
  const bool ok = DecodedParam(query, "grant_type") == "client_credentials" &&
                  DecodedParam(query, "client_id") == options.speech_client_id &&
                  DecodedParam(query, "client_secret") == options.speech_client_secret;
  if (!ok) {
    res.status = 401;
    // The replace handler turns invalid UTF-8 into replacement characters instead of letting dump
    // throw.
    res.set_content(
        Json{{"error", "invalid_client"}, {"error_description", "unknown client id"}}.dump(
            -1, ' ', false, Json::error_handler_t::replace),
        "application/json");
    return;
  }
  std::string token;
  {
    // Hex and rng draw on the shared generator, whose callers must hold mu.
    std::lock_guard lock(mu);
    token = "24." + Hex(32) + "." + std::to_string(2592000) + "." +
            std::to_string(std::time(nullptr)) + ".282335-" + std::to_string(rng() % 100000000);
    // Issued tokens are never removed, so each one stays valid for Synthesis for as long as this
    // object lives.
    tokens.insert(token);
  }
  // The refresh token is the access token with its leading "24." swapped for "25.".
  Json reply{{"refresh_token", "25." + token.substr(3)},
             {"expires_in", 2592000},
             {"session_key", "9mzdDZXu"},
             {"access_token", token},
             {"scope", "audio_voice_assistant_get audio_tts_post public"},
             {"session_secret", ""}};
  res.set_content(reply.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

namespace {

void KeepAudio(const std::filesystem::path& folder, std::string_view text, std::string_view audio) {
  // The counter and mutex are shared by every call in the process, so files are numbered 001.mp3,
  // 002.mp3 and onward, even across folders.
  static std::mutex keeping;
  static int kept = 0;
  std::lock_guard lock(keeping);
  char name[16];
  std::snprintf(name, sizeof name, "%03d.mp3", ++kept);
  std::error_code error;
  // The error_code overload keeps a failure to create the folder from throwing; the writes below
  // then produce nothing.
  std::filesystem::create_directories(folder, error);
  std::ofstream(folder / name, std::ios::binary).write(audio.data(),
                                                       static_cast<std::streamsize>(audio.size()));
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';  // one line per answer
  }
  // Each answer appends one line: its file name, two spaces and the text.
  std::ofstream(folder / "spoken.txt", std::ios::app | std::ios::binary)
      << name << "  " << line << '\n';
}

}  // namespace

void Standin::Impl::Synthesis(const Req& req, Res& res) {
  const std::string query = RawQuery(req);
  // The text is form-decoded, so "+" becomes a blank, while the token keeps its "+".
  const std::string text = PercentDecode(RawParam(query, "tex").value_or(""));
  const std::string token = DecodedParam(query, "tok").value_or("");
  Json error;
  {
    std::lock_guard lock(mu);
    // The checks run in order: the failure switch, then an unknown token, then empty text. Only
    // text that passes all three joins the spoken ring.
    if (speech_failure) {
      error = {{"err_no", 500}, {"err_msg", "notsupport."}};
    } else if (tokens.count(token) == 0) {
      error = {{"err_no", 502}, {"err_msg", "access token invalid or no longer valid"}};
    } else if (text.empty()) {
      error = {{"err_no", 501}, {"err_msg", "param error"}};
    } else {
      spoken.push_back(text);
      if (spoken.size() > options.ring_size) spoken.pop_front();
    }
  }
  if (!error.is_null()) {
    error["sn"] = "abcdef0123456789";
    error["idx"] = 1;
    res.set_content(error.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    return;
  }
  // Empty audio, from spoken_audio being off or from SpokenMp3 failing, falls back to the silent
  // mp3 made at construction.
  std::string audio = options.spoken_audio ? SpokenMp3(text) : std::string();
  if (audio.empty()) audio = mp3;
  // Audio is kept outside mu, so file writes do not block other handlers.
  if (!options.audio_folder.empty()) KeepAudio(options.audio_folder, text, audio);
  res.set_content(std::move(audio), "audio/mp3");
}

void Standin::Impl::AddSpeechRoutes() {
  Route(HostRole::kSpeechToken, "GET", "/oauth/2.0/token", Endpoint::kSpeechToken,
        [this](auto& q, auto& s) { SpeechToken(q, s); });
  Route(HostRole::kSpeechToken, "POST", "/oauth/2.0/token", Endpoint::kSpeechToken,
        [this](auto& q, auto& s) { SpeechToken(q, s); });
  Route(HostRole::kSpeechSynthesis, "GET", "/text2audio", Endpoint::kSpeechSynthesis,
        [this](auto& q, auto& s) { Synthesis(q, s); });
}

void Standin::SetSpeechFailure(bool failing) {
  std::lock_guard lock(impl_->mu);
  impl_->speech_failure = failing;
}

std::vector<std::string> Standin::SpokenTexts() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->spoken.begin(), impl_->spoken.end()};
}

}  // namespace lanling::standin
