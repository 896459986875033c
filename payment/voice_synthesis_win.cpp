#include <windows.h>
// The speech API's headers need windows.h first; initguid.h makes its identifiers ours here.
#include <initguid.h>
#include <objbase.h>
#include <sapi.h>

#include <cstdint>
#include <memory>

#include "payment/voice_synthesis.h"
#include "support/text/wide_text.h"

namespace lanling {
namespace {

// The format identifier of a stream of WAVEFORMATEX audio.
constexpr GUID kWaveFormatEx = {
    0xC31ADBAE, 0x527F, 0x4ff5, {0xA2, 0x30, 0xF6, 0x2B, 0xB6, 0x1F, 0xF7, 0x0C}};
constexpr std::uint32_t kRate = 16000;

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

template <typename T>
ComPtr<T> Create(const CLSID& type, const IID& kind) {
  void* object = nullptr;
  if (FAILED(CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, kind, &object))) {
    return nullptr;
  }
  return ComPtr<T>(static_cast<T*>(object));
}

// COM for this call on a worker's thread, undone when the call ends.
class ComScope final {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // Another mode already on this thread still lets us make objects.
  [[nodiscard]] bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int at = 0; at < bytes; ++at) out += static_cast<char>((value >> (8 * at)) & 0xFF);
}

std::string WavOf(const std::string& pcm) {
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size());
  std::string wav = "RIFF";
  PutLe(wav, 36 + data_bytes, 4);
  wav += "WAVEfmt ";
  PutLe(wav, 16, 4);
  PutLe(wav, WAVE_FORMAT_PCM, 2);
  PutLe(wav, 1, 2);
  PutLe(wav, kRate, 4);
  PutLe(wav, kRate * 2, 4);
  PutLe(wav, 2, 2);
  PutLe(wav, 16, 2);
  wav += "data";
  PutLe(wav, data_bytes, 4);
  return wav + pcm;
}

// Everything written to `memory` so far.
std::optional<std::string> Contents(IStream* memory) {
  STATSTG stat{};
  if (FAILED(memory->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > (1u << 28)) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
  const LARGE_INTEGER start{};
  ULONG read = 0;
  if (FAILED(memory->Seek(start, STREAM_SEEK_SET, nullptr)) ||
      FAILED(memory->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read))) {
    return std::nullopt;
  }
  bytes.resize(read);
  return bytes;
}

}  // namespace

std::optional<std::string> SynthesiseSentence(std::string_view sentence,
                                              const std::string& synthesiser,
                                              std::chrono::milliseconds limit,
                                              std::stop_token stop) {
  if (synthesiser.empty() || sentence.empty() || stop.stop_requested()) return std::nullopt;
  const std::wstring text = WideFromGbk(sentence);
  const ComScope com;
  if (text.empty() || !com.usable()) return std::nullopt;
  // The voice speaks into memory, as 16 kHz mono PCM; the WAV header is added here.
  const auto voice = Create<ISpVoice>(CLSID_SpVoice, IID_ISpVoice);
  const auto stream = Create<ISpStream>(CLSID_SpStream, IID_ISpStream);
  IStream* raw_memory = nullptr;
  if (!voice || !stream || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &raw_memory))) {
    return std::nullopt;
  }
  const ComPtr<IStream> memory(raw_memory);
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  if (FAILED(stream->SetBaseStream(memory.get(), kWaveFormatEx, &format)) ||
      FAILED(voice->SetOutput(stream.get(), TRUE)) ||
      FAILED(voice->Speak(text.c_str(), SPF_ASYNC | SPF_IS_NOT_XML, nullptr))) {
    return std::nullopt;
  }
  // Waits in short steps so that a stop or the limit ends the speaking.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const HRESULT waited = voice->WaitUntilDone(100);
    if (waited == S_OK) break;
    if (FAILED(waited) || stop.stop_requested() || std::chrono::steady_clock::now() > deadline) {
      (void)voice->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr);
      return std::nullopt;
    }
  }
  const std::optional<std::string> pcm = Contents(memory.get());
  if (!pcm || pcm->empty()) return std::nullopt;
  return WavOf(*pcm);
}

}  // namespace lanling
