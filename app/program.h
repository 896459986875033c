// The running program: the session, the payment pipeline and the handlers that tie them to the
// windows. The shell builds the window layer and a Desktop, then hands both to a Program.
#pragma once

#include <memory>

#include "app/desktop.h"
#include "ui/window_model.h"

namespace lanling {

class Program final {
 public:
  // Reads the installation settings; nothing starts before Start().
  Program(WindowLayer& layer, Desktop& desktop);
  // Stops every worker.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Registers the handlers and opens the main window. Its first activation adds the tray icon,
  // registers the hot keys and starts fetching the first login code.
  void Start();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace lanling
