// One open window of the layer on screen: a borderless Win32 window painted with its background
// picture. Pictures, labels and image buttons are drawn by the window itself; lists, edit boxes
// and push buttons are native child windows. It reads the model whenever a change notice for it
// arrives and reports the user's actions to the model as events. Interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/window_model.h"

struct HWND__;
struct HFONT__;
struct tagDRAWITEMSTRUCT;

namespace lanling::win {

class Pictures;
class WindowShadow;

class WindowView final {
 public:
  struct Hooks {
    // The window asked to close itself through the system and no handler took the request.
    std::function<void(WindowView&)> unhandled_close;
  };

  WindowView(WindowLayer& layer, const WindowDef& def, Pictures& pictures, Hooks hooks);
  ~WindowView();
  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;

  [[nodiscard]] const WindowDef& definition() const { return def_; }
  [[nodiscard]] HWND__* handle() const { return hwnd_; }
  // Brings every control and the window itself in line with the model.
  void ApplyAll();
  void ApplyControl(const ChangeNotice& notice);
  void ApplyWindow(Property property);
  void Centre();

  // The window procedure's way in; registers the class once per process.
  static const wchar_t* ClassName();
  long long HandleMessage(unsigned message, unsigned long long wparam, long long lparam);

 private:
  struct Control;

  [[nodiscard]] ControlId Id(const ControlDef& def) const { return {def_.name, def.name}; }
  void CreateChild(Control& control);
  void ApplyChild(Control& control, Property property, int row, int column);
  void ApplyTimer(Control& control);
  void StartAnimations();
  void NextFrames();
  void Paint();
  long long CustomDrawList(const Control& control, long long lparam);
  void PaintControl(void* dc, const Control& control);
  void PaintToggle(void* dc, const Control& control);
  void DrawButton(const tagDRAWITEMSTRUCT& item);
  [[nodiscard]] bool HasScrollTrack(const Control& box) const;
  // The drawn control under a point of the client area, null for the bare background.
  Control* DrawnAt(int x, int y);
  [[nodiscard]] bool Shown(const Control& control) const;
  [[nodiscard]] int Left(const Control& control) const;
  [[nodiscard]] int Top(const Control& control) const;
  HFONT__* Font(const FontDef& font, bool bold);

  WindowLayer& layer_;
  const WindowDef& def_;
  Pictures& pictures_;
  Hooks hooks_;
  HWND__* hwnd_ = nullptr;
  std::vector<Control> controls_;
  std::vector<std::pair<std::string, HFONT__*>> fonts_;
  Control* hovered_ = nullptr;
  Control* pressed_ = nullptr;
  std::unique_ptr<WindowShadow> shadow_;
  bool applying_ = false;  // a program change of an edit box is no user edit
};

}  // namespace lanling::win
