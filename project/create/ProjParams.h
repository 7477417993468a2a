// Pending project parameters of a project being created: a remote client (or the eMMC
// master-card maker) sets them one by one as a kind and a braced text "{name}{value}"
// (FileImport: "{name}{{index}{value}}"); each creation step then takes the parameters of
// its kind, first in first out, until none is left.
#pragma once
#include "project/ProjInfo.h"

// "Config", "Option", "PartitionTable", "DriverVoltage", "DriverTime", "FileImport" and
// "eMMC", matched in any case.
bool ProjectParameterKind(const CString& kind);

// Splits a braced text into its texts ("{a}{b{c}}" -> a, b{c}); false when the braces do
// not balance (a closing brace before its opening one counts as unbalanced).
bool SplitBracedText(const CString& text, std::vector<CString>& out);

// Stores one parameter: a later parameter of the same kind and name (any case) replaces
// the value of the earlier one; for FileImport only while the file index is the same (a
// different index appends a new entry). 0; -3 for an unknown kind, unbalanced braces or a
// FileImport value that is not "{index}{value}" (logged with the kind and the text); -38
// when storing fails. Each of these takes the project's parameter lock.
int SetProjectParameter(CProjInfo& project, const CString& kind, const CString& text);
// Stores the FileImport parameter "{<property display name>}{{index}{value}}".
int ParseProjectParameters(CProjInfo& project, int fileIndex, int propertyId, const CString& value);
// Takes (and removes) the first pending parameter of the kind (any case); false when
// there is none.
bool TakeProjectParameter(CProjInfo& project, const CString& kind, ProjectParameter& out);
// Drops every pending parameter.
void ClearProjectParameters(CProjInfo& project);
// Appends every pending parameter to the creation record as (kind, "{name}{value}").
void RecordCreateParameters(CProjInfo& project);
