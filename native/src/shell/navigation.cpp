/*
 * Judges a navigation by its address first and by how it was started second, refusing whatever no
 * rule lets through.
 */
#include "shell/navigation.hpp"

#include "shell/shell.hpp"

namespace mavrix::shell {

namespace {

// Schemes the system's default handler receives (browser, mail program, dialer).
constexpr std::string_view kOutsideSchemes[] = {"http:", "https:", "mailto:", "tel:"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Only text is lowered, so prefix must be given in lower case.
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_own_page(std::string_view uri) {
    std::string prefix = std::string(kPageOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix;
}

}  // namespace

NavigationVerdict judge_navigation(const NavigationRequest& request, bool link_opener) {
    if (is_own_page(request.uri)) return request.new_window ? NavigationVerdict::Refuse : NavigationVerdict::Allow;
    bool outside = false;
    for (auto scheme : kOutsideSchemes) outside = outside || starts_with_ignoring_case(request.uri, scheme);
    // An outside link clicked plainly, without a new window or a held key, falls through to
    // Refuse.
    if (outside && link_opener && request.link_click && (request.new_window || request.ctrl_or_shift))
        return NavigationVerdict::OpenOutside;
    return NavigationVerdict::Refuse;
}

}  // namespace mavrix::shell
