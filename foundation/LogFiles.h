// The files of the run's main log and the one size default of its pieces.
#pragma once
#include <string>
#include <vector>

// [Log] LogSize when the settings file has none, in MB: the same for the log module, the
// settings record and the settings window.
constexpr int kDefaultLogSizeMB = 1024;

// The files of the main log since it was opened, oldest first: a rotation past the size
// limit adds one ("log_HH-MM-SS.html" beside the others), the last is GetMainLogPath().
// Empty when no main log is open.
std::vector<std::string> GetMainLogPieces();
