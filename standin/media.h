// The binary replies: the login QR picture, the phone's avatar and the synthesised speech.
#pragma once

#include <string>
#include <string_view>

#include "support/text/text.h"

namespace lanling::standin {

// A grey-scale PNG of the QR code of `text` (6 pixels a module, 4 modules of quiet zone);
// empty when the text cannot be encoded.
[[nodiscard]] std::string QrPng(std::string_view text);

// The same picture as a baseline JPEG.
[[nodiscard]] std::string QrJpeg(std::string_view text);

// A small baseline JPEG of one flat colour; empty on failure.
[[nodiscard]] std::string FlatJpeg(int width, int height, unsigned char red, unsigned char green,
                                   unsigned char blue);

// The avatar sent with a scanned code: a flat JPEG whose Base64 form holds neither "408" nor
// "200", so that a poll reply carrying it reads as nothing but the scan.
[[nodiscard]] const std::string& AvatarJpeg();

// `frames` silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, mono), 417 bytes each.
[[nodiscard]] std::string SilentMp3(int frames);
inline constexpr std::size_t kMp3FrameBytes = 417;

// Base64 (for data: addresses) comes from support/text.
using lanling::Base64Encode;

}  // namespace lanling::standin
