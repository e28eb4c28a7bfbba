// Window toolkit: window styles. A style is a Qt style sheet embedded in the
// program as a resource; its first line names it: "/* Style: <name> */".
#pragma once

#include <string>

class TStyleManager {
 public:
  // The name of the plain system look, always available.
  static constexpr const char* SystemStyleName = "Windows";

  // Activates the embedded style of that name for every window. When there is
  // none, shows "Style '<name>' not found" (if ShowErrorDialog) and keeps the
  // current look. Returns whether the style is active.
  static bool TrySetStyle(const std::string& Name, bool ShowErrorDialog = true);
  // Name of the active style.
  static std::string ActiveStyleName();
  // Whether an embedded style of that name exists.
  static bool IsStyleAvailable(const std::string& Name);
};
