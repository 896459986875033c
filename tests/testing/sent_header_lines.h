// What a client sent, read off the raw request the loopback server recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/testing/loopback_server.h"

namespace lanling::testing {

// The head after the request line and the Host line curl writes first.
[[nodiscard]] inline std::vector<std::string> SentHeaderLines(std::string_view raw) {
  std::vector<std::string> lines = RequestHeadLines(raw);
  EXPECT_GE(lines.size(), 2U);
  lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(2, std::ssize(lines)));
  return lines;
}

}  // namespace lanling::testing
