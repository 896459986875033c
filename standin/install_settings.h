// The installation section of sz.ini that points the monitor at a running stand-in.
#pragma once

#include "standin/standin.h"
#include "support/settings/installation_settings.h"

namespace lanling::standin {

// The installation settings of a monitor that talks to `standin`: every host "127.0.0.1:PORT",
// the stand-in's speech account and its CA file; the mail account stays unset.
[[nodiscard]] lanling::InstallationSettings InstallationFor(const Standin& standin);

// Writes them into the sz.ini of DataDirectory(), keeping every other section. The file is
// readable by its owner only, as it holds the speech secret.
[[nodiscard]] bool WriteInstallationSection(const Standin& standin);

}  // namespace lanling::standin
