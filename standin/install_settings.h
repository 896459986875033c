// The installation section of sz.ini that points the monitor at a running stand-in.
#pragma once

#include <filesystem>
#include <string>

#include "standin/standin.h"
#include "support/settings/installation_settings.h"

namespace lanling::standin {

// The installation settings of a monitor that talks to `standin`: every host "127.0.0.1:PORT",
// the stand-in's speech account and its CA file; the mail account stays unset.
[[nodiscard]] lanling::InstallationSettings InstallationFor(const Standin& standin);

struct SectionWrite {
  enum class Outcome {
    kWritten,   // the section was absent, blank or a stand-in's own
    kReplaced,  // a real installation's section, copied to `backup` first
    kRefused,   // a real installation's section, left alone; `reason` says why
    kFailed,    // a write failed
  };
  Outcome outcome = Outcome::kFailed;
  std::filesystem::path backup;
  std::string reason;

  // The section now points at the stand-in.
  explicit operator bool() const {
    return outcome == Outcome::kWritten || outcome == Outcome::kReplaced;
  }
};

// Writes them into the sz.ini of DataDirectory(), keeping every other section. A section that a
// real installation filled in (any value not written by a stand-in) is only replaced with
// `replace_installation`, and then only after the whole file was copied beside it
// (sz.ini.standin-backup, -2, -3…: an earlier copy is never overwritten). A value the stand-in
// has none for (the mail account) never blanks one that is set. The file is readable by its
// owner only, as it holds the speech secret.
[[nodiscard]] SectionWrite WriteInstallationSection(const Standin& standin,
                                                    bool replace_installation = false);

}  // namespace lanling::standin
