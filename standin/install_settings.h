// The installation section of sz.ini that points the monitor at a running stand-in.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "standin/standin.h"

namespace lanling::standin {

// Section and key names (UTF-8 here; the file holds them as GBK like the rest of sz.ini).
inline constexpr const char* kInstallSection = "安装";
inline constexpr const char* kKeyWebHostPrimary = "web_host_primary";
inline constexpr const char* kKeyWebHostSecondary = "web_host_secondary";
inline constexpr const char* kKeyLoginHost = "login_host";
inline constexpr const char* kKeyQrHost = "qr_host";
inline constexpr const char* kKeyPushHostPrimary = "push_host_primary";
inline constexpr const char* kKeyPushHostSecondary = "push_host_secondary";
inline constexpr const char* kKeyAppId = "app_id";
inline constexpr const char* kKeySpeechTokenHost = "speech_token_host";
inline constexpr const char* kKeySpeechSynthesisHost = "speech_synthesis_host";
inline constexpr const char* kKeySpeechClientId = "speech_client_id";
inline constexpr const char* kKeySpeechClientSecret = "speech_client_secret";
inline constexpr const char* kKeyVersionHost = "version_host";
inline constexpr const char* kKeyIpPageHost = "ip_page_host";
inline constexpr const char* kKeyProbeUrl = "probe_url";
inline constexpr const char* kKeyExtraCaFile = "extra_ca_file";

// Key/value pairs in file order; hosts read "127.0.0.1:PORT".
[[nodiscard]] std::vector<std::pair<std::string, std::string>> InstallationSettings(
    const Standin& standin);

// Replaces the installation section of `ini` (keeping every other section) or creates the
// file; the file is left readable by its owner only, as it holds the speech secret.
[[nodiscard]] bool WriteInstallationSection(const std::filesystem::path& ini,
                                            const Standin& standin);

}  // namespace lanling::standin
