#pragma once
// Map options: named maps the user defines once and reuses. One map option is a cartographic
// navigation (projection, earth, area, pixel size), the overlays drawn on it and the "centre
// on station" switch. On disk it is "<name>.crd" in the map-options folder, with "<name>.nmf"
// (its overlays as a metafile, the preview) and "<name>.msk" (installed beside the defaults,
// never read) as companions.
//
// Names are one plain file-name component and compare ignoring case: a name resolves to the
// existing file that matches it ignoring case.
#include <string>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "navigation/overlays.h"

namespace halvarn {

class CArchiveStream;

class CReprojectionDefinition {
public:
    CReprojectionDefinition();
    CReprojectionDefinition(const CReprojectionDefinition& other);
    CReprojectionDefinition& operator=(const CReprojectionDefinition& other) { return CopyFrom(other); }
    virtual ~CReprojectionDefinition();

    virtual CReprojectionDefinition& CopyFrom(const CReprojectionDefinition& other);
    void ResetValues(bool includeBase);
    void SetDefaults() { ResetValues(true); }

    // The ".crd" form. Loading raises CArchiveException on a short or damaged stream, a
    // version below 1 (a file of zeros), a map size outside 1..32000 or a pixel size not above
    // 0; it may leave this object half read, which is why LoadFile reads into a copy.
    void Serialize(CArchiveStream& ar);
    // False, with this map option unchanged, when the file is missing, no regular file (a FIFO
    // is refused, not waited on), larger than kMaxFileBytes, locked by a writer or damaged;
    // why, when given, says which. A file that names no overlay folder (the shipped ones, and
    // those halvarn-mapoption writes) reads with the installation's overlays.
    bool LoadFile(const std::string& path, std::string* why = nullptr);
    // Written under a temporary name and renamed: a failed save keeps the old file.
    bool SaveFile(const std::string& path) const;
    // By map option name in the map-options folder (baseFolder empty: the user's); false for
    // a name that is not a safe file name. path, when given, receives the file's path.
    bool LoadByName(const std::string& name, const std::string& baseFolder, std::string* path,
                    std::string* why = nullptr);
    bool SaveByName(const std::string& name, const std::string& baseFolder, std::string* path) const;

    CCartographicNavigation navigation;
    COverlays overlays;
    int32_t centreOnStation = 0;

    static constexpr int32_t kFormatVersion = 4;
    static constexpr int32_t kMaxSize = 32000;
    // A map option is a few hundred bytes and about half a kilobyte more per overlay file it
    // lists; thousands of overlays stay well below this.
    static constexpr uint64_t kMaxFileBytes = uint64_t{4} << 20;
};

// "Morvane/Common/Map options" in the application-data folder (or under baseFolder when it is
// given); *exists (when given) tells whether it exists, after creating it when asked.
std::string GetMapOptionsFolder(const std::string& baseFolder, bool create, int* exists);
// The map option's ".crd" file (withExtension) or its path without extension, resolved to the
// existing file that matches ignoring case; empty for a name that is not a safe file name.
std::string GetMapOptionPath(const std::string& name, const std::string& baseFolder, bool withExtension, bool create);
// A companion of a map option (".nmf", ".msk"), resolved alike.
std::string GetMapOptionCompanionPath(const std::string& name, const std::string& baseFolder,
                                      const std::string& extension);
// The map option's preview (".nmf"), drawn from the map option when it has none (one written
// by halvarn-mapoption, or copied without it); empty when the map option cannot be read or
// its preview cannot be written.
std::string GetMapOptionPreviewPath(const std::string& name, const std::string& baseFolder);
// The installed default map options ("Map options" in the program's data folder), empty when
// there are none.
std::string GetDefaultMapOptionsSource();
// The names of the map options in the folder in list order (CompareNamesInListOrder: discs
// west to east), folders skipped.
std::vector<std::string> ListMapOptions(const std::string& baseFolder, bool create);
// Inserts text before the first entry from start on that sorts after it in list order (equal
// texts go after the existing ones); answers the index.
int InsertSorted(std::vector<std::string>& list, const std::string& text, int start);

}  // namespace halvarn
