// The error report and the pause that follows it on the console. Both write
// through the platform's direct console output, one call per byte and without
// any buffering, so that they reach standard output whether it is redirected
// or not.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace korvalt {

// The program's name filled out with a blank to 8 characters; the report
// prints all 8.
inline constexpr std::string_view kModuleName = "KORVALT ";

// Where the tool's code called the step that failed: the segment of the code
// and the offset of the call.
struct ErrorSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// Each byte of the text through the direct console output.
void ConsoleText(Platform& platform, std::string_view text);
// Carriage return and line feed through the direct console output.
void ConsoleLineEnd(Platform& platform);

// CR LF, the message of the key, then for every group but the memory-system
// errors " in ", "module ", the module name, " at address " and the site as
// SSSS:OOOO in upper-case hexadecimal digits; then CR LF.
void ErrorReport(Platform& platform, MessageKey key, ErrorSite site);

// The wait for a key after a run error when the console is both the input and
// the output; nothing at all when either standard handle is redirected.
void ExitPause(Platform& platform, bool stdinRedirected, bool stdoutRedirected);

} // namespace korvalt
