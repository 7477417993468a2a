// Files and folders. Paths use '/'.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fsx {

// The program folder: $TESSARO_HOME when set, else the folder of the running executable.
// Settings files, data/, mes/, log/, tmp/ and plug-ins are found relative to it.
std::string ProgramFolder();
// The process's private temporary folder: <program folder>/tmp/<pid>, created on demand.
std::string ProcessTempFolder();

std::string Join(std::string_view a, std::string_view b);
std::string BaseName(std::string_view path);     // after the last '/' or '\'
std::string DirName(std::string_view path);      // before the last '/' or '\'; "" if none
std::string Stem(std::string_view path);         // base name without its last extension
std::string Extension(std::string_view path);    // ".ext" of the base name, or ""
// A name that came from outside may be used as a file name only when it is a plain base
// name: not empty, no '/', no '\', not "." or "..", no NUL.
bool IsPlainBaseName(std::string_view name);
// A text from outside (chip name, serial number, project name) made fit to be a piece of a
// file name: '/', '\' and NUL become '_', so that it can never leave its folder.
std::string FileNamePart(std::string_view text);

bool Exists(const std::string& path);
bool IsDir(const std::string& path);
bool IsFile(const std::string& path);
int64_t FileSize(const std::string& path);       // -1 when missing
bool MakeDirs(const std::string& path);          // like mkdir -p; true when it exists after
bool RemoveFile(const std::string& path);
bool RemoveTree(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // names, without . and ..

bool ReadFile(const std::string& path, std::string& out);
// Writes to a temporary file beside the target, flushes it to disk and renames it over the
// target, so that a crash leaves either the old or the new file.
bool WriteFileAtomic(const std::string& path, std::string_view data);

// A temporary file beside target that belongs to this process: "<target>.tmp<pid>_XXXXXX",
// made with mkostemp (close-on-exec, mode 0600). Its folder is noted in the process's
// temporary folder, so that an instance started after this one was killed can find and
// remove it. The open descriptor, or -1 (errno set); tmpPath gets the file's path.
int CreateOwnedTempFile(const std::string& target, std::string& tmpPath);
// Removes what ended instances of this program left in the program folder: every
// <program folder>/tmp/<pid> whose process no longer runs, and the temporary files of that
// pid in the folders it noted. Folders of running processes are never touched. The number
// of files and folders removed.
int RemoveStaleTempFiles();

}  // namespace fsx
