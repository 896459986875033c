// Server certificates are always verified against the system's store. An installation may name one
// extra PEM file of CA certificates (a private test CA, a company proxy) that is trusted as well.
#pragma once

#include <string>

namespace lanling {

// Process-wide; an empty path trusts the system store alone. Takes effect for requests started
// afterwards. A file that cannot be read adds nothing: it never weakens verification.
void SetExtraCaFile(std::string path);
[[nodiscard]] std::string ExtraCaFile();

}  // namespace lanling
