// Shared by the fuzz targets: cutting one input into parts, trimming a part, and stopping on a broken property
// with a message libFuzzer shows beside the crashing input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace lanling::fuzz {

// 0xFF never occurs in GBK text, so it separates the parts of an input without taking away any
// byte the parsers care about. Missing parts are empty.
inline std::vector<std::string_view> SplitInput(const std::uint8_t* data, std::size_t size,
                                                std::size_t parts) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    const std::size_t at = rest.find('\xFF');
    if (at == std::string_view::npos) break;
    out.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  out.push_back(rest);
  out.resize(parts);
  return out;
}

// `text` less every byte that `bytes` holds: inputs cut down to what a source can produce.
inline std::string Without(std::string_view text, std::string_view bytes) {
  std::string out(text);
  std::erase_if(out, [&](char c) { return bytes.find(c) != std::string_view::npos; });
  return out;
}

inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace lanling::fuzz
