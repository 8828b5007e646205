#pragma once
// The page's own diagnostics, written into the viewer's log.

#include <string>
#include <string_view>

namespace kestrova::commands {

inline constexpr std::string_view kDiagnosticTarget = "clipboard_diag";

// One INFO record on target "clipboard_diag" holding the page's text.
void log_diagnostic(std::string_view msg);

// The text with every control character (C0, DEL, C1) and the backslash escaped, so a
// page string can neither start a forged log line nor reach a terminal as an escape
// sequence: "\n", "\r", "\t", "\\", else "\u{1b}" and the like. Bytes that are not
// UTF-8 pass through (the log writer replaces them).
std::string escape_control_characters(std::string_view text);

}  // namespace kestrova::commands
