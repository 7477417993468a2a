// Where a serial-number configuration saved "in the current project" is kept.
#pragma once
#include <string>

#include "platform/CString.h"

// <program folder>/tools/sndatafile/<project>_SNProject.snc: the configuration with its
// progress (written as a bound SNC file). Loading the project again, after a restart too,
// binds it and goes on from its break-point, unless the project carries its own.
std::string KeptSNCPath(const CString& projName);
