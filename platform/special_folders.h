#pragma once
// The user's special folders, after the XDG base directory rules. A variable counts only when
// it holds an absolute path; otherwise the default below the home folder applies. None of the
// answers ends with a '/' (except the root itself).
#include <string>

namespace halvarn {

std::string GetHomeFolder();           // $HOME, else the password database's home
std::string GetAppDataFolder();        // $XDG_DATA_HOME, else ~/.local/share
std::string GetDocumentsFolder();      // $XDG_DOCUMENTS_DIR, else ~/Documents
std::string GetConfigFolder();         // $XDG_CONFIG_HOME, else ~/.config
std::string GetTemporaryFolder();      // std::filesystem::temp_directory_path()
std::string GetRunningProgramPath();   // the program file of this process (/proc/self/exe)

}  // namespace halvarn
