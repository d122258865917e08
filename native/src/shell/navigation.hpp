#pragma once
// What the window does with a navigation the page starts: stay on the page's own scheme,
// hand a clicked outside link to the system, refuse everything else.
#include <string_view>

namespace mavrix::shell {

struct NavigationRequest {
    std::string_view uri;
    bool new_window = false;      // target="_blank", window.open, ...
    bool link_click = false;      // the user clicked a link
    bool ctrl_or_shift = false;   // ... with Control or Shift held
};

enum class NavigationVerdict { Allow, OpenOutside, Refuse };

// link_opener: whether outside links may be handed to the system at all.
NavigationVerdict judge_navigation(const NavigationRequest& request, bool link_opener);

}  // namespace mavrix::shell
