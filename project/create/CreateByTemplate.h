// Project creation from a template: a template file (a project file with the template magic
// carrying chip, configuration, options, driver files and settings, but no data) plus a
// JSON list of data files to import gives a real project, written like a created one
// (temporary name, put in place only when complete).
//
//   {"TemplatePath": "<template file>",
//    "ImportFile": [{"File": [{"Property": "FilePath", "Value": ".."}, ..]}, ..]}
//
// Element k of "ImportFile" (from 0) is file index k; properties FilePath, FileFormat,
// BufferAddress, FileAddress, LoadLength (hexadecimal), WordAddress ("TRUE"), Swap ("No
// Swap", "Byte Swap", "Word Swap", "B+W"); the parser of a file without FileFormat is "Auto".
#pragma once
#include "project/ProjInfo.h"
#include "project/imports/FileImport.h"

// 0 or the code of the first failure: -1 parameter JSON or a template tag that must be
// there (the checksum library, tag 38, among them), -7 template not opened, -38 buffer-map
// information, and the codes of the tag readers, buffer preparation and the file writer.
int CreateProjectByTemplate(CProjInfo& project, const CString& projectPath, const CString& templateParameters);
// Replaces the set's records with those of the JSON and stores the template path in the
// creation record. 0 or -1.
int ParseTemplatePara(CProjInfo& project, FileImportParaSet& set, const CString& templateParameters, CreatePara& para);
