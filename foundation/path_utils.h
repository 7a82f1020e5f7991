#pragma once
// Path, folder, version and byte-order utilities. Paths are POSIX paths: they are split at
// '/', there are no drive letters or network shares (IsUNCPath is always false) and the root
// of a path is the mount point of the file system that holds it. The dot searches of the
// extension functions look at the file name only, never at the folders above it.
// Functions that produce a text write it to an output and answer whether they succeeded.
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvarn {

class CTimeEx;

// --- Path texts -----------------------------------------------------------------------------

// The part after the last '/' (the whole path without one). False for an empty path.
bool GetFileName(const std::string& path, std::string& name);
// GetFileName cut at the name's last '.'.
bool GetFileTitle(const std::string& path, std::string& title);
// The part before the last '/' ("/" for a name directly under the root); the empty text for a
// path without '/'. False for an empty path.
bool GetFolderPath(const std::string& path, std::string& folder);
// The text after the name's last '.' (parts below 2), or after its parts-th '.' from the end
// ("x.tar.gz", 2 -> "tar.gz"); from the dot on when withDot is set. A name without a dot has
// the empty extension (true); with parts >= 2, fewer dots than parts answer false.
bool GetFileExtension(const std::string& path, std::string& extension, int parts = 1, bool withDot = false);
// The path without the name's last '.' and what follows; the whole path when the name has none.
bool RemoveFileExtension(const std::string& path, std::string& out);
// Always false: there are no network shares in POSIX paths.
bool IsUNCPath(const std::string& path);
bool GetUNCServer(const std::string& path, std::string& server);
bool ContainsColon(const std::string& path);
bool ContainsTilde(const std::string& path);
// The text with every ':', '/' and '\' replaced by the character (a product name made into a
// file name).
std::string ReplacePathSeparators(const std::string& text, char replacement);

// --- Folders and files ----------------------------------------------------------------------

// Folder identifiers of GetSpecialFolder, with the shell's numbers (a create flag 0x8000 is
// ignored). Documents map to the documents folder, the application-data ones to
// $XDG_DATA_HOME; any other identifier answers false.
enum SpecialFolderId : int {
    kFolderPersonal = 0x0005,
    kFolderAppData = 0x001a,
    kFolderLocalAppData = 0x001c,
    kFolderCommonAppData = 0x0023,
    kFolderCommonDocuments = 0x002e,
};

bool GetCurrentFolder(std::string& folder);
bool GetSpecialFolder(int folderId, std::string& folder);
// The temporary folder with a trailing '/'.
bool GetTempFolder(std::string& folder);
// The folder that holds the running program.
std::string GetApplicationFolder();
// A new empty file in the folder named by the first three characters of the prefix, a unique
// part and ".tmp". False for an empty folder or when the file cannot be made.
bool MakeTempFileName(const std::string& folder, const std::string& prefix, std::string& path);

// Resolves a folder (empty: the current directory) and gives, when path is not null, the
// folder with a trailing '/' followed by the name. True when the folder exists; with create,
// a missing folder is made first (CreateFolderTree with the creation time). After a failure
// the path is still given, built from the folder as asked, and errno says why it could not be made.
bool ResolveFolder(const std::string& folder, const std::string& name, std::string* path, bool create,
                   const CTimeEx* creationTime = nullptr);
// Makes the folder and any missing parents; false when the folder exists already or cannot be
// made. Every folder made by the call gets the creation time (the folder stamp) when given.
bool CreateFolderTree(const std::string& path, const CTimeEx* creationTime = nullptr);
// The mount point of the file system that holds the path (made first when missing), with a
// trailing '/' when withSeparator is set. The root is "/" either way.
bool GetPathRoot(const std::string& path, std::string& root, bool withSeparator);
// Sets the file's stand-in creation time (its modification time; a folder's stamp).
bool SetFileCreationTime(const std::string& path, const CTimeEx& time);

// --- Versions and system texts --------------------------------------------------------------

struct FileVersion {
    int32_t major = -1;
    int32_t minor = -1;
    int32_t build = -1;
};

// The version of the running program when the path is its program file; any other file
// answers false with -1 in every field.
bool GetFileVersion(const std::string& path, FileVersion& version);
// "major.minor" with a letter for a build above 0 (1 "a", 2 "b" ...); empty unless
// 0 <= major < 15, 0 <= minor < 15, 0 <= build <= 30 and not all three are 0.
std::string FormatVersion(const FileVersion& version);
bool IsWindows10();
bool IsWindows11();
// The distribution's name (short: its first word), with withNumbers followed by
// " (kernel release)"; "(not available)" when nothing can be read.
std::string GetWindowsVersionText(bool shortName, bool withNumbers);

// --- Byte order -----------------------------------------------------------------------------
// Swap each 16-, 32- or 64-bit value over the length (in bytes) rounded down to a whole number
// of values; into output when given (which may be the input itself), else in place (the input
// must then be writable). The bytes past the last whole value are not touched. False only for
// a null input.
bool SwapBytes16(const void* input, size_t length, void* output = nullptr);
bool SwapBytes32(const void* input, size_t length, void* output = nullptr);
bool SwapBytes64(const void* input, size_t length, void* output = nullptr);

}  // namespace halvarn
