/*
 * Keeps a tree of received data: source, type code, subtype, time, product name, segment number.
 * CAvailableData::AddFile files one received file under each product name it carries, and the
 * segments made for it share one CFiledFile, which closes the file and, if flagged, deletes it
 * from disk when the last of them lets go. Each subtype also records the latest and previous time
 * per product name, and these tables decide which products are outdated. A rebuild feeds archived
 * files through the same AddFile, with member flags that switch off counting and deleting and mark
 * the products as read back.
 */
#include "presentation/available_data.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "calibration/calibration.h"
#include "foundation/path_utils.h"
#include "layers/under_way_mark.h"
#include "navigation/navigation.h"
#include "platform/image_kit/dib_bitmap.h"
#include "platform/wildcard.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kUnsetTime = 86399;  // 1970-01-01 23:59:59

// Calibrations take a plane's kind from its product record; whoever makes a product links this
// file, so the reader is entered before any calibration meets a product.
[[maybe_unused]] const bool kProductKindReaderEntered = [] {
    // Runs while the statics of this file are initialised; the constant exists only so that there
    // is an initialiser to run. The reader dereferences its argument, so it must be given a real
    // product.
    CCalibration::SetProductKindReader(
        [](const CAvailableDataProduct* product) { return static_cast<int>(product->m_nChannelKind); });
    return true;
}();

// Uses the overload that reports through an error code, so a file that is missing or cannot be
// removed raises no exception. This matters because destructors call it. An empty path means there
// is nothing to delete.
void RemoveFileQuietly(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
}

// False for an empty path, for a folder and when the check itself fails, so a caller needs no
// separate error handling.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Compares addresses, not contents: two products of the same name at different times are different
// entries.
bool Contains(const std::vector<CAvailableDataProduct*>& products, const CAvailableDataProduct* product) {
    return std::find(products.begin(), products.end(), product) != products.end();
}

// Works in two steps: Clone makes the object and CopyFrom then fills it from the source. The
// second step runs only when Clone returned an object, so a null result is passed on without
// touching the source.
std::unique_ptr<CNavigation> CloneNavigation(const CNavigation* navigation) {
    std::unique_ptr<CNavigation> copy = CNavigation::Clone(navigation);
    if (copy) copy->CopyFrom(*navigation);
    return copy;
}

}  // namespace

// --- CFiledFile ---------------------------------------------------------------------------------

CFiledFile::CFiledFile(CAcquiredFile* file, std::string path, std::shared_ptr<size_t> count)
    : file_(file), path_(std::move(path)), count_(std::move(count)) {
    // The counter is shared with the tree and goes up here and down in the destructor, so it tells
    // how many filed files are still held. AddFile passes null during a rebuild, which leaves
    // files read back out of the count.
    if (count_) ++*count_;
}

// Runs when the last segment sharing the file lets go of it. A file with three product names has
// three segments with one owner, so replacing one of them closes nothing yet. The count goes down
// last, after the data file has been closed and, if flagged, deleted.
CFiledFile::~CFiledFile() {
    file_.reset();  // closes the data file first
    if (deleteDataFile) RemoveFileQuietly(path_);
    if (count_) --*count_;
}

// --- CAvailableDataSegment ----------------------------------------------------------------------

CAvailableDataSegment::~CAvailableDataSegment() = default;

// The light copy: it keeps only that the segment exists and whether it is compressed. Path,
// navigation, file object and owner stay empty, so such a copy cannot open or hold the data file.
void CAvailableDataSegment::CopyFrom(const CAvailableDataSegment& other) {
    Reset();
    m_bCompressed = other.m_bCompressed;
}

// The full copy, with path, a navigation object of its own and the file pointer. The owner is
// deliberately not shared: the pointer is borrowed and valid only while the source's owner lives,
// and releasing the copy neither closes nor deletes the file.
void CAvailableDataSegment::Assign(const CAvailableDataSegment& other) {
    // Without this test Reset would empty the source before its fields are read.
    if (&other == this) return;
    Reset();
    m_strPath = other.m_strPath;
    m_bCompressed = other.m_bCompressed;
    m_pNavigation = CloneNavigation(other.m_pNavigation.get());
    m_pFile = other.m_pFile;
}

// Releasing the owner comes last, after the raw pointer into it has been cleared. If this was the
// last segment of the file, that step destroys the file object and may delete the data file.
void CAvailableDataSegment::Reset() {
    m_strPath.clear();
    m_bCompressed = 0;
    m_pNavigation.reset();
    m_pFile = nullptr;
    m_owner.reset();
}

// The flag sits on the shared owner, so setting it through one segment decides for every segment
// of the same file. A copy has no owner, and the call then does nothing.
void CAvailableDataSegment::SetDeleteDataFile(bool flag) {
    if (m_owner) m_owner->deleteDataFile = flag;
}

// Sets the owner and the raw pointer together, so that the pointer refers to the file this segment
// keeps alive. A null owner clears both.
void CAvailableDataSegment::Own(const std::shared_ptr<CFiledFile>& owner) {
    m_owner = owner;
    m_pFile = owner ? owner->File() : nullptr;
}

// --- CAvailableDataProduct ----------------------------------------------------------------------

CAvailableDataProduct::CAvailableDataProduct() { Reset(); }

// The segments go first, which may close and delete data files. The preview files follow while
// their paths are still known, and only when this product made them.
CAvailableDataProduct::~CAvailableDataProduct() {
    m_segments.clear();
    DeletePreviewFiles();
    DeletePreview();
}

// The preview files must be deleted before their paths are cleared, since those paths are the only
// record of them. Codes of -1 mean not known, and an expected count of 0 keeps IsComplete false.
void CAvailableDataProduct::Reset() {
    m_segments.clear();
    DeletePreviewFiles();
    DeletePreview();
    m_strName.clear();
    m_nServiceCode = -1;
    m_strServiceName.clear();
    m_strSourceName.clear();
    m_nTypeCode = -1;
    m_strTypeName = "Unknown";
    m_strSubtypeName.clear();
    m_time = CTimeEx(kUnsetTime);
    m_timeStamp = CTimeEx(kUnsetTime);
    m_nSequenceNumber = 0;
    m_nChannelKind = -1;
    m_nChannelNumber = 0;
    m_dWavelength = 0.0;
    m_nSpacecraftCode = -1;
    m_strSpacecraftName.clear();
    m_nPassDirection = 0;
    m_bThermal = 0;
    m_strPreviewImagePath.clear();
    m_strPreviewNavigationPath.clear();
    m_strPreviewOverlayPath.clear();
    m_nFirstSegment = m_nLastSegment = m_nExpectedSegments = 0;
    m_bOwnsPreviewFiles = 0;
}

// Copies what belongs to the product itself and leaves the segments empty; CopyFrom and Assign
// then add them in their own way. The navigation is cloned, so the two products do not share one
// object.
void CAvailableDataProduct::CopyFields(const CAvailableDataProduct& o) {
    m_segments.clear();
    // Must run before the paths are overwritten below, or this product's own preview files would
    // stay on disk with nothing left to name them.
    DeletePreviewFiles();
    m_strName = o.m_strName;
    m_nServiceCode = o.m_nServiceCode;
    m_strServiceName = o.m_strServiceName;
    m_strSourceName = o.m_strSourceName;
    m_nTypeCode = o.m_nTypeCode;
    m_strTypeName = o.m_strTypeName;
    m_strSubtypeName = o.m_strSubtypeName;
    m_time = o.m_time;
    m_timeStamp = o.m_timeStamp;
    m_nSequenceNumber = o.m_nSequenceNumber;
    m_bReadBack = o.m_bReadBack;
    m_nChannelKind = o.m_nChannelKind;
    m_nChannelNumber = o.m_nChannelNumber;
    m_dWavelength = o.m_dWavelength;
    m_nSpacecraftCode = o.m_nSpacecraftCode;
    m_strSpacecraftName = o.m_strSpacecraftName;
    m_nPassDirection = o.m_nPassDirection;
    m_bThermal = o.m_bThermal;
    m_strPreviewImagePath = o.m_strPreviewImagePath;
    m_pNavigation = CloneNavigation(o.m_pNavigation.get());
    m_strPreviewNavigationPath = o.m_strPreviewNavigationPath;
    m_strPreviewOverlayPath = o.m_strPreviewOverlayPath;
    m_nFirstSegment = o.m_nFirstSegment;
    m_nLastSegment = o.m_nLastSegment;
    m_nExpectedSegments = o.m_nExpectedSegments;
    m_bOwnsPreviewFiles = 0;  // a copy never deletes the preview files
}

// Fills the segments with the light copy: the result knows which segment numbers are there, but
// not their paths or files.
void CAvailableDataProduct::CopyFrom(const CAvailableDataProduct& other) {
    if (&other == this) return;
    CopyFields(other);
    for (const auto& [number, segment] : other.m_segments) m_segments[number].CopyFrom(segment);
}

// Fills the segments with the full copy. Their file pointers are borrowed from the other product
// and must not be used after it has released its files.
void CAvailableDataProduct::Assign(const CAvailableDataProduct& other) {
    if (&other == this) return;
    CopyFields(other);
    for (const auto& [number, segment] : other.m_segments) m_segments[number].Assign(segment);
}

// An expected count of 0 means the number of segments is not known, so a product without segments
// does not count as complete although 0 equals 0.
bool CAvailableDataProduct::IsComplete() const {
    return m_nExpectedSegments > 0 && GetSegmentCount() == m_nExpectedSegments;
}

// Gives a pointer into the product's own map, valid until that segment is removed. The output is
// written only on success and may be null when the caller only asks whether the segment is there,
// as ReadBackOlderFile does.
bool CAvailableDataProduct::FindSegment(int32_t number, CAvailableDataSegment** out) {
    auto it = m_segments.find(number);
    if (it == m_segments.end()) return false;
    if (out) *out = &it->second;
    return true;
}

// Hands out a full copy instead of a pointer into the tree. The record then outlives the segment,
// but the file pointer inside it is still borrowed from the segment's owner.
bool CAvailableDataProduct::GetSegment(int32_t number, CAvailableDataSegment* record) {
    CAvailableDataSegment* segment = nullptr;
    if (!FindSegment(number, &segment)) return false;
    if (record) record->Assign(*segment);
    return true;
}

// Clearing the flag at the end makes a second call harmless, for instance from the destructor
// after a Reset. The paths themselves are left for the caller to clear or overwrite.
void CAvailableDataProduct::DeletePreviewFiles() {
    if (!m_bOwnsPreviewFiles) return;
    RemoveFileQuietly(m_strPreviewImagePath);
    RemoveFileQuietly(m_strPreviewNavigationPath);
    RemoveFileQuietly(m_strPreviewOverlayPath);
    m_bOwnsPreviewFiles = 0;
}

void CAvailableDataProduct::DeletePreview() { m_pNavigation.reset(); }

// The offset is added first and the result formatted as UTC, so the date printed is the one at
// that offset and can be a day before or after the UTC date.
std::string CAvailableDataProduct::FormatDate(const CTimeEx& time, int64_t offset, bool shortDateNames, bool prefix) {
    const CTimeEx shifted = time + offset;
    return std::string(prefix ? "Date: " : "") + shifted.FormatUTC(shortDateNames ? "%a, %b %-d, %Y" : "%A, %B %-d, %Y");
}

// Shifts the time as FormatDate does. The zone text is built from the same offset, so the two
// agree; with offset 0 the time shown is plain UTC.
std::string CAvailableDataProduct::FormatTime(const CTimeEx& time, int64_t offset, bool prefix, bool showZone) {
    const CTimeEx shifted = time + offset;
    std::string text = std::string(prefix ? "Time: " : "") + shifted.FormatUTC("%H:%M:%S");
    if (showZone) text += " (" + FormatUTCOffset(offset, "") + ")";
    return text;
}

// Builds six parts joined by CR LF. The last one is empty for a product that expects at most one
// segment, so the text then ends with a line break.
std::string CAvailableDataProduct::GetDescription(bool shortDateNames, bool prefixes, bool showChannel,
                                                  bool showWavelength) const {
    std::string service = prefixes ? "Service: " : "";
    // The spacecraft is named only when that adds something: where the source carries the same
    // name, it would appear twice in the line.
    if (!m_strSpacecraftName.empty() && m_strSpacecraftName != m_strSourceName) service += m_strSpacecraftName + ", ";
    service += m_strServiceName + ", " + m_strSourceName;

    const std::string type = (prefixes ? "Type: " : "") + m_strTypeName + ", " + m_strSubtypeName;

    std::string detail;
    // Channel 0 and wavelength 0 stand for unset and are left out. Channel 4 with wavelength 10.8
    // gives "channel 4, 10.80" followed by the micrometre unit, whose micro sign is written as its
    // two UTF-8 bytes.
    if (showChannel && m_nChannelNumber > 0) detail = "channel " + std::to_string(m_nChannelNumber);
    if (showWavelength && m_dWavelength > 0.0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f\xC2\xB5m", m_dWavelength);
        detail += (detail.empty() ? "" : ", ") + std::string(buffer);
    }
    std::string product = (prefixes ? "Product: " : "") + m_strName;
    if (!detail.empty()) product += " (" + detail + ")";

    std::string segments;
    if (m_nExpectedSegments > 1) {
        std::string runs;
        // Joins neighbouring segment numbers into runs; a dash is used from three numbers on. With
        // 1, 2, 4, 5, 6 and 8 present out of 1 to 8, the runs are "1, 2", "4-6" and "8", and the
        // line reads "Segments: 6 of 8 (1, 2, 4-6, 8)".
        for (int32_t n = m_nFirstSegment; n <= m_nLastSegment; ++n) {
            if (!m_segments.count(n)) continue;
            int32_t end = n;
            while (end < m_nLastSegment && m_segments.count(end + 1)) ++end;
            if (!runs.empty()) runs += ", ";
            if (end == n) runs += std::to_string(n);
            else if (end == n + 1) runs += std::to_string(n) + ", " + std::to_string(end);
            else runs += std::to_string(n) + "-" + std::to_string(end);
            // Moves to the end of the run just written; the loop's own step then goes on behind
            // it, so no number is listed twice.
            n = end;
        }
        // The count is capped at the expected number, so nine segments held where eight are
        // expected read "8 of 8". The runs cover only the first to the last segment number.
        segments = "Segments: " + std::to_string(std::min(GetSegmentCount(), m_nExpectedSegments)) + " of " +
                   std::to_string(m_nExpectedSegments) + (runs.empty() ? "" : " (" + runs + ")");
    }
    return service + "\r\n" + type + "\r\n" + product + "\r\n" + FormatDate(m_time, 0, shortDateNames, prefixes) +
           "\r\n" + FormatTime(m_time, 0, prefixes, true) + "\r\n" + segments;
}

// --- CAvailableDataTime -------------------------------------------------------------------------

CAvailableDataTime::CAvailableDataTime() : m_time(kUnsetTime) {}

void CAvailableDataTime::Reset() {
    m_products.clear();
    m_time = CTimeEx(kUnsetTime);
}

// Rebuilds the time node from light product copies, whose segments carry no path or file.
void CAvailableDataTime::CopyFrom(const CAvailableDataTime& other) {
    if (&other == this) return;
    Reset();
    m_time = other.m_time;
    for (const auto& [name, product] : other.m_products) m_products[name].CopyFrom(product);
}

// As CopyFrom, but with full product copies, whose segments borrow the file pointers of the
// source.
void CAvailableDataTime::Assign(const CAvailableDataTime& other) {
    if (&other == this) return;
    Reset();
    m_time = other.m_time;
    for (const auto& [name, product] : other.m_products) m_products[name].Assign(product);
}

// Gives a pointer into the map, written only on success. The name must match exactly, as it is the
// key AddFile filed the product under.
bool CAvailableDataTime::FindProduct(const std::string& name, CAvailableDataProduct** out) {
    auto it = m_products.find(name);
    if (it == m_products.end()) return false;
    if (out) *out = &it->second;
    return true;
}

// --- CAvailableDataSubType ----------------------------------------------------------------------

void CAvailableDataSubType::Reset() {
    // The two tables hold keys into m_times, so they are cleared together with it; otherwise they
    // would name times that are gone. The node's name stays.
    m_times.clear();
    m_latestTimes.clear();
    m_previousTimes.clear();
}

void CAvailableDataSubType::CopyFrom(const CAvailableDataSubType& other) {
    if (&other == this) return;
    Reset();
    m_strName = other.m_strName;
    for (const auto& [time, node] : other.m_times) m_times[time].CopyFrom(node);
    // The tables refer to times by value and not by pointer, so a plain copy of them is right for
    // the copied tree as well.
    m_latestTimes = other.m_latestTimes;
    m_previousTimes = other.m_previousTimes;
}

void CAvailableDataSubType::Assign(const CAvailableDataSubType& other) {
    if (&other == this) return;
    Reset();
    m_strName = other.m_strName;
    for (const auto& [time, node] : other.m_times) m_times[time].Assign(node);
    m_latestTimes = other.m_latestTimes;
    m_previousTimes = other.m_previousTimes;
}

bool CAvailableDataSubType::FindTime(int64_t time, CAvailableDataTime** out) {
    auto it = m_times.find(time);
    if (it == m_times.end()) return false;
    if (out) *out = &it->second;
    return true;
}

// The test after the && is reached only when the time exists, so node is never used while null.
bool CAvailableDataSubType::FindProduct(int64_t time, const std::string& name, CAvailableDataProduct** out) {
    CAvailableDataTime* node = nullptr;
    return FindTime(time, &node) && node->FindProduct(name, out);
}

// An entry in the table is not enough: the product must also still stand at that time. Both
// outputs keep their values when the result is false.
bool CAvailableDataSubType::FindLatestProduct(const std::string& name, CAvailableDataProduct** out, int64_t* time) {
    auto it = m_latestTimes.find(name);
    if (it == m_latestTimes.end() || !FindProduct(it->second, name, out)) return false;
    if (time) *time = it->second;
    return true;
}

// The first file of a name enters 0 as its previous time when previous times are kept. With no
// node at time 0 the second lookup fails, and the name correctly counts as having no previous
// product.
bool CAvailableDataSubType::FindPreviousProduct(const std::string& name, CAvailableDataProduct** out, int64_t* time) {
    auto it = m_previousTimes.find(name);
    if (it == m_previousTimes.end() || !FindProduct(it->second, name, out)) return false;
    if (time) *time = it->second;
    return true;
}

// --- CAvailableDataType, CAvailableDataService --------------------------------------------------

void CAvailableDataType::Reset() {
    // The code goes back to -1 but the name stays; CopyFrom and Assign overwrite both straight
    // after.
    m_subTypes.clear();
    m_nCode = -1;
}

void CAvailableDataType::CopyFrom(const CAvailableDataType& other) {
    if (&other == this) return;
    Reset();
    m_nCode = other.m_nCode;
    m_strName = other.m_strName;
    for (const auto& [name, node] : other.m_subTypes) m_subTypes[name].CopyFrom(node);
}

void CAvailableDataType::Assign(const CAvailableDataType& other) {
    if (&other == this) return;
    Reset();
    m_nCode = other.m_nCode;
    m_strName = other.m_strName;
    for (const auto& [name, node] : other.m_subTypes) m_subTypes[name].Assign(node);
}

// Dropping the types releases everything beneath them, down to the files held by the segments. The
// service name stays.
void CAvailableDataService::Reset() { m_types.clear(); }

void CAvailableDataService::CopyFrom(const CAvailableDataService& other) {
    if (&other == this) return;
    Reset();
    m_strName = other.m_strName;
    for (const auto& [code, node] : other.m_types) m_types[code].CopyFrom(node);
}

void CAvailableDataService::Assign(const CAvailableDataService& other) {
    if (&other == this) return;
    Reset();
    m_strName = other.m_strName;
    for (const auto& [code, node] : other.m_types) m_types[code].Assign(node);
}

// --- CAvailableData -----------------------------------------------------------------------------

CAvailableData::CAvailableData(const std::string& name, const std::string& folder, bool keepPreviousTimes)
    : m_strName(name), m_bKeepPreviousTimes(keepPreviousTimes) {
    // The folder has to be set before InitMembers, which falls back to the temporary folder when
    // it finds none.
    SetFolder(folder);
    InitMembers();
}

CAvailableData::CAvailableData(const std::string& name, bool keepPreviousTimes)
    : m_strName(name), m_bKeepPreviousTimes(keepPreviousTimes) {
    InitMembers();
}

CAvailableData::~CAvailableData() { RemoveAll(); }

// Shared by both constructors. The qualified call runs this class's own Reset whatever a derived
// class declares, as that derived part does not exist yet during construction.
void CAvailableData::InitMembers() {
    m_pLayer = nullptr;
    if (m_strFolder.empty()) GetTempFolder(m_strFolder);
    CAvailableData::Reset();
}

// Empties the tree and puts the preview and removal settings back to their defaults. The folder,
// the name and the choice to keep previous times are left as they were.
void CAvailableData::Reset() {
    RemoveAll();
    m_nPreviewWidth = 800;
    m_bRemoveOutdated = false;
    m_bUpdatePreviews = false;
    m_nPreviewFormat = 3;
    m_pOverlays = nullptr;
    m_bStopRebuild = 0;
}

// An empty argument does not clear the folder: the present one is kept, and only if there is none
// is the temporary folder asked for. False therefore means that no folder could be found.
bool CAvailableData::SetFolder(const std::string& folder) {
    if (!folder.empty()) {
        m_strFolder = folder;
        return true;
    }
    if (!m_strFolder.empty()) return true;
    return GetTempFolder(m_strFolder);
}

// Clearing the services releases every segment, so files flagged for deletion leave the disk here.
// An empty tree holds nothing outdated, hence the pending full sweep is cancelled.
bool CAvailableData::RemoveAll() {
    m_services.clear();
    m_bSweepAll = false;
    return true;
}

// At this level the names are the reverse of those on the nodes: CopyFrom makes the full copy,
// through the services' Assign, and also takes over settings. The file pointers stay borrowed from
// the other tree.
void CAvailableData::CopyFrom(const CAvailableData& other) {
    if (&other == this) return;
    RemoveAll();
    for (const auto& [name, service] : other.m_services) m_services[name].Assign(service);
    // The copied tree may already contain outdated products, which the removal by name in AddFile
    // would not come across, so the next removal has to look at the whole tree.
    m_bSweepAll = true;
    m_bRemoveOutdated = other.m_bRemoveOutdated;
    m_bUpdatePreviews = other.m_bUpdatePreviews;
    m_nPreviewWidth = other.m_nPreviewWidth;
    m_nPreviewFormat = other.m_nPreviewFormat;
}

// Makes the light copy, without paths, navigation or files, and leaves the settings alone. A null
// argument simply empties this tree.
void CAvailableData::Assign(const CAvailableData* other) {
    if (other == this) return;
    RemoveAll();
    if (!other) return;
    for (const auto& [name, service] : other->m_services) m_services[name].CopyFrom(service);
    m_bSweepAll = true;
}

// By default segments get no navigation. A returned object passes into the segment's smart pointer
// in AddFile, so it must be newly made and not kept by anyone else.
CNavigation* CAvailableData::CreateNavigation(CAcquiredFile*, CAvailableDataProduct*) { return nullptr; }

// Returns the full path only if the file is there now and an empty string otherwise. A preview
// path stored in a product thus named an existing file at the moment it was filed.
std::string CAvailableData::ExistingPreview(const std::string& folder, const std::string& name) const {
    if (name.empty()) return {};
    std::string path;
    if (!ResolveFolder(folder, name, &path, false)) return {};
    return IsFile(path) ? path : std::string();
}

// On true the tree owns the file object; on false the caller still does and must delete it. Each
// product name in the file gets its own segment, and all of these share one owner. The pointers
// returned in touched lead into the tree and last only until the products are removed.
bool CAvailableData::AddFile(CAcquiredFile* file, std::vector<CAvailableDataProduct*>* touched) {
    if (touched) touched->clear();
    if (!file) return false;
    std::string name;
    if (!file->GetFirstProductName(&name, true)) return false;

    // Asked once per file.
    const std::string path = file->GetCanonicalName(false, true, true);
    const int32_t serviceCode = file->GetServiceCode(true);
    const std::string serviceName = file->GetServiceName(true);
    const std::string source = file->GetSourceName(true);
    const int32_t typeCode = file->GetTypeCode(true);
    const std::string typeName = file->GetTypeName(false, false, true);
    std::string subType = file->GetSubtypeName(true);
    // The subtype is a key in the tree. ReadBackOlderFile makes the same replacement, and the two
    // must stay alike or its lookup would miss products filed here.
    if (subType.empty()) subType = "Unnamed";
    const int64_t time = file->GetTime(true);
    const int64_t stamp = file->GetTimeStamp();
    const int32_t sequence = file->GetSequenceNumber(true);
    const int32_t spacecraftCode = file->GetSpacecraftCode(true);
    const std::string spacecraftName = file->GetSpacecraftName(true);
    const int32_t passDirection = file->GetPassDirection();
    const int32_t segmentNumber = file->GetSegmentNumber(true);
    const bool compressed = file->IsCompressed(true);
    std::string folder;
    GetFolderPath(path, folder);

    // From here on the file belongs to the owner, so no return of false may follow. The local
    // reference keeps the file open until the end of the call, even if a segment holding it is
    // replaced meanwhile.
    auto owner = std::make_shared<CFiledFile>(file, path, m_bRebuilding ? nullptr : m_pFiledCount);
    struct MovedTime {
        CAvailableDataSubType* sub;
        std::string name;
        int64_t time;
    };
    // Notes which names had their previous time pushed out, and which time that was. The removal
    // waits until after the loop, when the tables are up to date for all names.
    std::vector<MovedTime> moved;
    std::vector<CAvailableDataProduct*> filed;
    bool first = true;
    // The names first: the preview names ask the file for its product text, which walks the
    // same product-name cursor.
    std::vector<std::string> names{name};
    for (std::string next; file->GetNextProductName(&next, true);) names.push_back(next);
    for (size_t nameIndex = 0; nameIndex < names.size(); ++nameIndex) {
        name = names[nameIndex];
        // Services are keyed by the source name, not by the service name the file reports; the
        // product records both.
        CAvailableDataService& service = m_services[source];
        if (service.m_strName.empty()) service.m_strName = source;
        // try_emplace creates only the levels that are missing. The first file to reach a node
        // gives it its name, and later files leave it unchanged.
        auto [typeIt, newType] = service.m_types.try_emplace(typeCode);
        if (newType) {
            typeIt->second.m_nCode = typeCode;
            typeIt->second.m_strName = typeName;
        }
        auto [subIt, newSub] = typeIt->second.m_subTypes.try_emplace(subType);
        CAvailableDataSubType& sub = subIt->second;
        if (newSub) sub.m_strName = subType;
        // Files of equal source, type, subtype, time and product name meet in one product here,
        // which is how the segments of a set come together.
        auto [timeIt, newTime] = sub.m_times.try_emplace(time);
        if (newTime) timeIt->second.m_time = CTimeEx(time);
        auto [productIt, newProduct] = timeIt->second.m_products.try_emplace(name);
        CAvailableDataProduct& product = productIt->second;

        // The first segment to arrive fills in the product's description. The fields are set
        // before the preview paths are asked for, since those calls are given the product.
        if (newProduct) {
            product.m_strName = name;
            product.m_nServiceCode = serviceCode;
            product.m_strServiceName = serviceName;
            product.m_strSourceName = source;
            product.m_nTypeCode = typeCode;
            product.m_strTypeName = typeName;
            product.m_strSubtypeName = subType;
            product.m_time = CTimeEx(time);
            product.m_timeStamp = CTimeEx(stamp);
            product.m_nSequenceNumber = sequence;
            // The channel data are asked for by product name, as one file can carry several
            // products with different channels.
            product.m_nChannelKind = file->GetChannelKind(name, true);
            product.m_nChannelNumber = file->GetChannelNumber(name, true);
            product.m_dWavelength = file->GetWavelength(name, true);
            product.m_nSpacecraftCode = spacecraftCode;
            product.m_strSpacecraftName = spacecraftName;
            product.m_nPassDirection = passDirection;
            product.m_bThermal = file->IsThermalChannel(name, true) ? 1 : 0;
            product.m_nFirstSegment = file->GetFirstSegmentNumber(true);
            product.m_nLastSegment = file->GetLastSegmentNumber(true);
            product.m_nExpectedSegments = file->GetSegmentCount(true);
            // Existing previews are looked for in the data file's own folder; without a folder the
            // preview paths stay empty.
            if (!folder.empty()) {
                product.m_strPreviewImagePath = ExistingPreview(folder, GetPreviewImagePath(file, &product, true));
                product.m_strPreviewNavigationPath =
                    ExistingPreview(folder, GetPreviewNavigationPath(file, &product, true));
                product.m_strPreviewOverlayPath = ExistingPreview(folder, GetPreviewOverlayPath(file, &product, true));
            }
        } else {
            CAvailableDataSegment* old = nullptr;
            // The same data file filed again must survive the replacement below.
            if (product.FindSegment(segmentNumber, &old) && strcasecmp(old->m_strPath.c_str(), path.c_str()) == 0)
                old->SetDeleteDataFile(false);
            // Segments can arrive in any order. If number 3 comes before number 1, its stamp
            // serves until the first segment brings the one that counts.
            if (segmentNumber == product.m_nFirstSegment) product.m_timeStamp = CTimeEx(stamp);
            product.m_nSequenceNumber = std::max(product.m_nSequenceNumber, sequence);
            if (!folder.empty()) {
                // A preview that is gone is forgotten; its file is deleted only when this
                // product made it (another product or the user may own it).
                auto refresh = [&](std::string& current, const std::string& found) {
                    if (!found.empty()) {
                        current = found;
                        return;
                    }
                    if (product.m_bOwnsPreviewFiles) RemoveFileQuietly(current);
                    current.clear();
                };
                // The previews are looked up again with every segment, since a file may have
                // appeared or gone since the last one.
                refresh(product.m_strPreviewImagePath,
                        ExistingPreview(folder, GetPreviewImagePath(file, &product, true)));
                refresh(product.m_strPreviewNavigationPath,
                        ExistingPreview(folder, GetPreviewNavigationPath(file, &product, true)));
                refresh(product.m_strPreviewOverlayPath,
                        ExistingPreview(folder, GetPreviewOverlayPath(file, &product, true)));
            }
        }

        // The latest filing decides: a file of this run turns a product read back earlier into one
        // of this run. FiledLater, HasLaterTime and the DropReadBack methods depend on this mark.
        product.m_bReadBack = m_bRebuilding;
        // Creates the segment, or finds the one filed before under this number. In that case the
        // Reset below may close and delete the old data file, which is why the test for the same
        // path stands further up.
        CAvailableDataSegment& segment = product.m_segments[segmentNumber];
        segment.Reset();  // releases what the old segment held
        segment.m_strPath = path;
        segment.m_bCompressed = compressed ? 1 : 0;
        segment.m_pNavigation.reset(CreateNavigation(file, &product));
        segment.Own(owner);
        // A rebuilt tree files what an archive holds: dropping an outdated product must not
        // take the archived file with it.
        if (m_bRemoveOutdated && first && (!m_bRebuilding || m_bReadingBackWorkingCopy)) segment.SetDeleteDataFile(true);

        filed.push_back(&product);
        // The delete flag needs to be set for the first name only, as it sits on the owner that
        // the file's segments share.
        first = false;
        if (m_bReadingBackOlder) {
            // An older set made again: the names' times stay. A working copy has no preview
            // beside it any more (its product's went as it was outdated): drawn again, as its
            // navigation places the product in the exports.
            if (m_bReadingBackWorkingCopy && m_bUpdatePreviews)
                UpdatePreview(file, segment.m_pNavigation.get(), &product, 0, nullptr);
            continue;
        }

        // A latest time of 0 stands for none, so the first file of a name with a time above 0
        // always becomes the latest.
        const auto latest = sub.m_latestTimes.find(name);
        const int64_t latestTime = latest == sub.m_latestTimes.end() ? 0 : latest->second;
        const auto previous = sub.m_previousTimes.find(name);
        if (previous != sub.m_previousTimes.end() && previous->second != time && time != latestTime)
            moved.push_back({&sub, name, previous->second});  // its product may be outdated now
        // With latest 1200 and previous 1100, a file of 1300 notes 1100 as moved and makes 1200
        // the previous time; 1100 is removed after the loop. A file older than the latest takes
        // the previous place whatever stood there, so that place holds the older time filed last.
        if (time > latestTime) {
            if (m_bKeepPreviousTimes) sub.m_previousTimes[name] = latestTime;
            sub.m_latestTimes[name] = time;
        } else if (time < latestTime && m_bKeepPreviousTimes) {
            sub.m_previousTimes[name] = time;
        }

        if (m_bUpdatePreviews) UpdatePreview(file, segment.m_pNavigation.get(), &product, 0, nullptr);
    }

    // A set read back as older leaves the tables alone, so its time is usually neither latest nor
    // previous. A removal here would take it out again at once.
    if (m_bReadingBackOlder) {
    } else if (m_bRemoveOutdated) {
        // Only the product at a name's former previous time can have become outdated, unless
        // the tree was filled without removal or copied in since the last sweep.
        if (m_bSweepAll || !m_bKeepPreviousTimes) {
            // Without previous times a file older than its name's latest one would be removed
            // at once; what this call filed stays (with its file) until the next sweep.
            SweepOutdated(m_bKeepPreviousTimes ? nullptr : &filed);
        } else {
            // Looks each time up afresh instead of keeping iterators: two names can share a former
            // time, and the first round may already have erased its node.
            for (const MovedTime& m : moved) {
                auto timeIt = m.sub->m_times.find(m.time);
                if (timeIt == m.sub->m_times.end()) continue;
                auto& products = timeIt->second.m_products;
                auto it = products.find(m.name);
                if (it != products.end() && IsOutdatedProduct(it->second)) products.erase(it);
                // An emptied time node must go too, as HasTime takes the mere presence of a time
                // for the presence of a product.
                if (products.empty()) m.sub->m_times.erase(timeIt);
            }
        }
    } else {
        // Without removal, outdated products gather unnoticed. If it is switched on later, the
        // first removal has to search the whole tree.
        m_bSweepAll = true;
    }
    if (touched) *touched = std::move(filed);
    return true;
}

// Outdated means that the product's time is neither the latest nor, if previous times are kept,
// the previous one of its name. With latest 1300 and previous 1200 a product of 1100 is outdated;
// without previous times the one of 1200 is too. Sets listed in m_keptSets are exempt, and where a
// table has no entry for the name the product is kept.
bool CAvailableData::IsOutdatedProduct(const CAvailableDataProduct& product) {
    if (m_keptSets.count({product.m_strSourceName, product.m_time.GetTime()})) return false;
    CAvailableDataSubType* sub = nullptr;
    if (!FindSubType(product.m_strSourceName, product.m_nTypeCode, product.m_strSubtypeName, &sub)) return false;
    const auto latest = sub->m_latestTimes.find(product.m_strName);
    if (latest == sub->m_latestTimes.end()) return false;
    const int64_t time = product.m_time.GetTime();
    if (!m_bKeepPreviousTimes) return time != latest->second;
    const auto previous = sub->m_previousTimes.find(product.m_strName);
    if (previous == sub->m_previousTimes.end()) return false;
    return time != latest->second && time != previous->second;
}

// Protects nothing, so products that an earlier AddFile call had spared are removed as well.
void CAvailableData::RemoveOutdatedProducts() { SweepOutdated(nullptr); }

void CAvailableData::SweepOutdated(const std::vector<CAvailableDataProduct*>* keep) {
    // Products spared through keep may be outdated, so the next removal must be a full sweep
    // again. Without keep the tree is clean afterwards and removal by name is enough.
    m_bSweepAll = keep != nullptr;
    for (auto& [sourceName, service] : m_services)
        for (auto& [code, type] : service.m_types)
            for (auto& [subName, sub] : type.m_subTypes)
                for (auto timeIt = sub.m_times.begin(); timeIt != sub.m_times.end();) {
                    auto& products = timeIt->second.m_products;
                    // erase returns the next entry, so the walk goes on safely while removing. The
                    // tables need no change, because the times they name are by definition not
                    // outdated.
                    for (auto it = products.begin(); it != products.end();)
                        it = IsOutdatedProduct(it->second) && !(keep && Contains(*keep, &it->second))
                                 ? products.erase(it)
                                 : std::next(it);
                    timeIt = products.empty() ? sub.m_times.erase(timeIt) : std::next(timeIt);
                }
}

// One missing file is enough to remove the whole product, including its other segments. Returns
// whether anything was removed.
bool CAvailableData::RemoveProductsWithMissingFiles() {
    bool removed = false;
    for (auto& [sourceName, service] : m_services)
        for (auto& [code, type] : service.m_types)
            for (auto& [subName, sub] : type.m_subTypes)
                for (auto timeIt = sub.m_times.begin(); timeIt != sub.m_times.end();) {
                    auto& products = timeIt->second.m_products;
                    for (auto it = products.begin(); it != products.end();) {
                        std::string missing, why;
                        for (const auto& [number, segment] : it->second.m_segments) {
                            const std::string& path = segment.GetFile() ? segment.GetFile()->GetPath() : segment.m_strPath;
                            std::error_code error;
                            // A segment without a path cannot be checked and does not count as
                            // missing.
                            if (path.empty()) continue;
                            // The overload with an error code gives false on an error too, so a
                            // path that cannot be examined is treated as gone.
                            if (!std::filesystem::exists(path, error)) {
                                missing = path;
                                why = "is gone";
                                break;
                            }
                            // Applies only to products read back: a file of this run stays even if
                            // its name is one set aside.
                            if (it->second.m_bReadBack && IsSetAside(std::filesystem::path(path).filename().string())) {
                                missing = path;
                                why = "is a copy of a file set aside";
                                break;
                            }
                        }
                        if (missing.empty()) {
                            ++it;
                            continue;
                        }
                        // Log text and table entries are taken from the product through this
                        // reference, so both must be done before the erase below destroys it.
                        const CAvailableDataProduct& product = it->second;
                        Log("Removed \"" + product.m_strSourceName + " " + product.m_strSubtypeName + " " +
                            product.m_strName + " " + product.m_time.FormatUTC("%Y-%m-%d %H:%M") +
                            "\" from the available data: \"" + missing + "\" " + why);
                        // The product's latest or previous time goes with it.
                        for (auto* times : {&sub.m_latestTimes, &sub.m_previousTimes})
                            if (auto t = times->find(product.m_strName);
                                t != times->end() && t->second == product.m_time.GetTime())
                                times->erase(t);
                        // The next older time does not move up in the tables. Until another file
                        // of the name is filed, the lookup of the removed latest or previous
                        // product fails.
                        it = products.erase(it);
                        removed = true;
                    }
                    timeIt = products.empty() ? sub.m_times.erase(timeIt) : std::next(timeIt);
                }
    return removed;
}

// The flag lasts only for this call and makes AddFile mark products as read back and leave
// archived files undeleted and uncounted. A rebuild ended by the stop flag still returns true
// unless a folder could not be read.
bool CAvailableData::Rebuild(const std::string& folder, bool pump) {
    RemoveAll();
    m_bStopRebuild = 0;
    m_nRebuildCount = 0;
    m_bRebuilding = true;
    const bool result = RebuildFromFolders(folder, pump);
    m_bRebuilding = false;
    return result;
}

// Stop flag and count are reset once, so both apply to the folders together. A folder that fails
// makes the result false but does not keep the remaining ones from being read.
bool CAvailableData::Rebuild(const std::vector<std::string>& folders) {
    RemoveAll();
    m_bStopRebuild = 0;
    m_nRebuildCount = 0;
    m_bRebuilding = true;
    bool result = true;
    for (const std::string& folder : folders) {
        if (m_bStopRebuild) break;
        if (!RebuildFromFolders(folder, false)) result = false;
    }
    m_bRebuilding = false;
    return result;
}

// Window messages are not pumped here: the engine has no message queue, and callers that
// must stay responsive run the rebuild on a worker thread and call StopRebuild.
bool CAvailableData::RebuildFromFolders(const std::string& folder, bool pump) {
    if (folder.empty()) return false;
    std::error_code ec;
    // Reads the folder once per mask, so a file matching two masks is opened and filed twice, the
    // second time replacing its own segment. Subfolders follow only after the folder's own files.
    for (const std::string& mask : m_fileMasks) {
        if (m_bStopRebuild) break;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (m_bStopRebuild) break;
            const std::string name = it->path().filename().string();
            // Previews lie beside the data files and could match a mask; they are passed over so
            // that they are not opened as data.
            if (it->is_directory(ec) || !MatchWildcard(mask, name) || IsPreviewFileName(name)) continue;
            CAcquiredFile* file = CreateFileObject();
            if (!file) continue;
            // Follows AddFile's ownership rule: a file that was not opened or not filed still
            // belongs to this loop and is deleted here, while a filed one belongs to the tree.
            // Files are counted, not products.
            if (!file->Open(it->path().string(), false) || !AddFile(file, nullptr)) delete file;
            else ++m_nRebuildCount;
        }
        if (ec) return false;
    }
    // Subfolders are entered whatever their name, as the masks apply to files only. The result of
    // a subfolder is not passed up, so one that cannot be read does not fail the whole walk.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !m_bStopRebuild; it.increment(ec))
        if (it->is_directory(ec)) RebuildFromFolders(it->path().string(), pump);
    return !ec;
}

// --- Lookups ------------------------------------------------------------------------------------

bool CAvailableData::FindService(const std::string& source, CAvailableDataService** out) {
    // The lookups build on one another, from source down to segment, and create nothing. Outputs
    // are written only on success and point into the tree, so they are valid until the node is
    // removed. A null output makes the call a mere test.
    auto it = m_services.find(source);
    if (it == m_services.end()) return false;
    if (out) *out = &it->second;
    return true;
}

bool CAvailableData::FindType(const std::string& source, int32_t type, CAvailableDataType** out) {
    CAvailableDataService* service = nullptr;
    if (!FindService(source, &service)) return false;
    auto it = service->m_types.find(type);
    if (it == service->m_types.end()) return false;
    if (out) *out = &it->second;
    return true;
}

bool CAvailableData::FindSubType(const std::string& source, int32_t type, const std::string& subType,
                                 CAvailableDataSubType** out) {
    CAvailableDataType* node = nullptr;
    if (!FindType(source, type, &node)) return false;
    auto it = node->m_subTypes.find(subType);
    if (it == node->m_subTypes.end()) return false;
    if (out) *out = &it->second;
    return true;
}

bool CAvailableData::FindTime(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                              CAvailableDataTime** out) {
    CAvailableDataSubType* sub = nullptr;
    return FindSubType(source, type, subType, &sub) && sub->FindTime(time, out);
}

bool CAvailableData::FindProduct(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                                 const std::string& product, CAvailableDataProduct** out) {
    CAvailableDataSubType* sub = nullptr;
    return FindSubType(source, type, subType, &sub) && sub->FindProduct(time, product, out);
}

bool CAvailableData::FindSegment(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                                 const std::string& product, int32_t segment, CAvailableDataSegment** out) {
    CAvailableDataProduct* node = nullptr;
    return FindProduct(source, type, subType, time, product, &node) && node->FindSegment(segment, out);
}

bool CAvailableData::FindLatestProduct(const std::string& source, int32_t type, const std::string& subType,
                                       const std::string& product, CAvailableDataProduct** out) {
    CAvailableDataSubType* sub = nullptr;
    return FindSubType(source, type, subType, &sub) && sub->FindLatestProduct(product, out);
}

// Removes the products of one name that were read back and are later than the given time, then
// works out the name's tables anew. With 1300 and 1200 read back, 1100 and 1000 also present and
// the limit at 1100, the first two go, 1100 becomes the latest and 1000 the previous time.
bool CAvailableData::DropReadBackAfter(const std::string& source, int32_t type, const std::string& subType,
                                       const std::string& product, int64_t time) {
    CAvailableDataSubType* sub = nullptr;
    if (!FindSubType(source, type, subType, &sub)) return false;
    bool dropped = false;
    std::vector<int64_t> left;
    for (auto timeIt = sub->m_times.begin(); timeIt != sub->m_times.end();) {
        auto& products = timeIt->second.m_products;
        const auto it = products.find(product);
        if (it != products.end() && timeIt->first > time && it->second.m_bReadBack) {
            products.erase(it);
            dropped = true;
        } else if (it != products.end()) {
            // Collects the times at which the name remains, whether filed in this run or read back
            // at or before the limit.
            left.push_back(timeIt->first);
        }
        timeIt = products.empty() ? sub->m_times.erase(timeIt) : std::next(timeIt);
    }
    // With nothing dropped the tables still hold and must not be rebuilt from mere order in time.
    if (!dropped) return false;
    // Sorting through reverse iterators puts the newest time first.
    std::sort(left.rbegin(), left.rend());
    // Both entries are erased first, so a name with no product left does not keep a time that is
    // gone.
    sub->m_latestTimes.erase(product);
    sub->m_previousTimes.erase(product);
    if (!left.empty()) sub->m_latestTimes[product] = left[0];
    if (left.size() > 1 && m_bKeepPreviousTimes) sub->m_previousTimes[product] = left[1];
    return true;
}

namespace {

// Whether a file of this run filed a product of the name later than time in sub: what a rebuild
// read back from the archive stands for sets produced before, not for the files taken again.
bool FiledLater(const CAvailableDataSubType& sub, const std::string& name, int64_t time) {
    for (const auto& [at, node] : sub.m_times) {
        if (at <= time) continue;
        const auto it = node.m_products.find(name);
        if (it != node.m_products.end() && !it->second.m_bReadBack) return true;
    }
    return false;
}

}  // namespace

// True when each product of the source at this time has a later one of the same name, in the same
// subtype, filed by this run. If A and B stand at 1000 and only A came again at 1100, the answer
// is false because of B. An unknown source or time gives true, as nothing there is still needed.
bool CAvailableData::IsTimeSuperseded(const std::string& source, int64_t time) {
    CAvailableDataService* service = nullptr;
    if (!FindService(source, &service) || !service) return true;
    for (auto& [code, type] : service->m_types)
        for (auto& [subName, sub] : type.m_subTypes) {
            const auto node = sub.m_times.find(time);
            if (node == sub.m_times.end()) continue;
            for (const auto& [name, product] : node->second.m_products)
                if (!FiledLater(sub, name, time)) return false;
        }
    return true;
}

// A weaker test than IsTimeSuperseded: one later product of this run is enough, whatever its name
// or type. Products read back do not count.
bool CAvailableData::HasLaterTime(const std::string& source, int64_t time) {
    CAvailableDataService* service = nullptr;
    if (!FindService(source, &service) || !service) return false;
    for (auto& [code, type] : service->m_types)
        for (auto& [subName, sub] : type.m_subTypes)
            for (const auto& [at, node] : sub.m_times)
                if (at > time)
                    for (const auto& [name, product] : node.m_products)
                        if (!product.m_bReadBack) return true;
    return false;
}

// Files an older archived set without disturbing the latest and previous times. A product filed by
// this run blocks it; one read back accepts only segments it lacks. Only the file's first product
// name is checked and stands for the rest. On false the caller keeps the file.
bool CAvailableData::ReadBackOlderFile(CAcquiredFile* file, bool workingCopy) {
    std::string name;
    if (!file || !file->GetFirstProductName(&name, true)) return false;
    std::string subType = file->GetSubtypeName(true);
    if (subType.empty()) subType = "Unnamed";
    // A product read back already takes the set's other segments; one this run filed stays as it is.
    CAvailableDataProduct* held = nullptr;
    if (FindProduct(file->GetSourceName(true), file->GetTypeCode(true), subType, file->GetTime(true), name, &held) &&
        held && (!held->m_bReadBack || held->FindSegment(file->GetSegmentNumber(true))))
        return false;
    // AddFile takes its mode from these members, not from arguments, so they are set just around
    // the call and cleared together; left on, they would make the next normal file count as read
    // back.
    m_bRebuilding = m_bReadingBackOlder = true;
    m_bReadingBackWorkingCopy = workingCopy;
    const bool filed = AddFile(file, nullptr);
    m_bRebuilding = m_bReadingBackOlder = m_bReadingBackWorkingCopy = false;
    return filed;
}

// Removes the read-back products at one time, except those whose name has this time as its latest
// or previous. The tables therefore never point at something removed here and need no repair.
void CAvailableData::DropReadBackAt(const std::string& source, int64_t time) {
    CAvailableDataService* service = nullptr;
    if (!FindService(source, &service) || !service) return;
    for (auto& [code, type] : service->m_types)
        for (auto& [subName, sub] : type.m_subTypes) {
            const auto node = sub.m_times.find(time);
            if (node == sub.m_times.end()) continue;
            auto& products = node->second.m_products;
            std::erase_if(products, [&](const auto& entry) {
                const auto latest = sub.m_latestTimes.find(entry.first);
                const auto previous = sub.m_previousTimes.find(entry.first);
                return entry.second.m_bReadBack && (latest == sub.m_latestTimes.end() || latest->second != time) &&
                       (previous == sub.m_previousTimes.end() || previous->second != time);
            });
            // The iterator is not used after this, since the loop goes on with the next subtype.
            if (products.empty()) sub.m_times.erase(node);
        }
}

// Emptied time nodes are erased wherever products are removed, so finding the key is enough to
// know that a product stands there.
bool CAvailableData::HasTime(const std::string& source, int64_t time) {
    CAvailableDataService* service = nullptr;
    if (!FindService(source, &service) || !service) return false;
    for (auto& [code, type] : service->m_types)
        for (auto& [subName, sub] : type.m_subTypes)
            if (sub.m_times.count(time)) return true;
    return false;
}

bool CAvailableData::FindPreviousProduct(const std::string& source, int32_t type, const std::string& subType,
                                         const std::string& product, CAvailableDataProduct** out) {
    // Without previous times the table is not kept up, so the answer is no without a lookup.
    if (!m_bKeepPreviousTimes) return false;
    CAvailableDataSubType* sub = nullptr;
    return FindSubType(source, type, subType, &sub) && sub->FindPreviousProduct(product, out);
}

// The record supplies only the product name; source, type, subtype and time come from the file.
// This picks one product out of a file that carries several.
bool CAvailableData::FindProductOfFile(CAcquiredFile* file, const CAvailableDataProduct& record,
                                       CAvailableDataProduct** out) {
    if (!file) return false;
    return FindProduct(file->GetSourceName(true), file->GetTypeCode(true), file->GetSubtypeName(true),
                       file->GetTime(true), record.m_strName, out);
}

// Fills the record with a full copy, replacing what it held. Its segments borrow their file
// pointers from the tree and must not use them once the product is removed. A null record only
// asks whether the product exists.
bool CAvailableData::GetProduct(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                                const std::string& product, CAvailableDataProduct* record) {
    CAvailableDataProduct* node = nullptr;
    if (!FindProduct(source, type, subType, time, product, &node)) return false;
    if (record) record->Assign(*node);
    return true;
}

// As GetProduct, with the time taken from the latest table instead of the caller.
bool CAvailableData::GetLatestProduct(const std::string& source, int32_t type, const std::string& subType,
                                      const std::string& product, CAvailableDataProduct* record) {
    CAvailableDataProduct* node = nullptr;
    if (!FindLatestProduct(source, type, subType, product, &node)) return false;
    if (record) record->Assign(*node);
    return true;
}

}  // namespace halvarn
