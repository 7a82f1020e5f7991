#pragma once
// CAvailableData: the presentation layer's record of every received file it still keeps,
// sorted by service (source name), file type code, sub-type, data time, product name and
// segment number. Each product name keeps its latest and previous data time; the tree tells
// the layer which products a file touched and can drop products that became outdated.
//
// A file with several product names is filed once under each name. All its segments share
// one CFiledFile: the file object lives while any segment refers to it, and the data file
// (when a segment was given the duty to delete it) goes with the last of them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/time_ex.h"

namespace halvarn {

namespace image_kit {
class CPictureEncoder;
}
class CAcquiredFile;
class CDibBitmap;
class CLayer;
class CNavigation;
class COverlays;

// One received file shared by the segments of all its product names.
class CFiledFile {
public:
    // count (when given) counts the filed file while it lives.
    CFiledFile(CAcquiredFile* file, std::string path, std::shared_ptr<size_t> count = nullptr);
    ~CFiledFile();  // deletes the file object, and the data file when asked to
    CFiledFile(const CFiledFile&) = delete;
    CFiledFile& operator=(const CFiledFile&) = delete;

    CAcquiredFile* File() const { return file_.get(); }
    const std::string& Path() const { return path_; }
    bool deleteDataFile = false;

private:
    std::unique_ptr<CAcquiredFile> file_;
    std::string path_;
    std::shared_ptr<size_t> count_;
};

class CAvailableDataSegment {
public:
    CAvailableDataSegment() = default;
    CAvailableDataSegment(const CAvailableDataSegment&) = delete;
    CAvailableDataSegment& operator=(const CAvailableDataSegment&) = delete;
    virtual ~CAvailableDataSegment();

    // Light copy: the compressed flag only.
    virtual void CopyFrom(const CAvailableDataSegment& other);
    // Full copy: path, flag, navigation clone and the same file pointer, owning nothing.
    void Assign(const CAvailableDataSegment& other);
    void Reset();

    CAcquiredFile* GetFile() const { return m_pFile; }
    bool OwnsFile() const { return m_owner != nullptr; }
    bool GetDeleteDataFile() const { return m_owner && m_owner->deleteDataFile; }
    void SetDeleteDataFile(bool flag);
    // Takes a share of the filed file (the tree's own segments only).
    void Own(const std::shared_ptr<CFiledFile>& owner);

    std::string m_strPath;
    int32_t m_bCompressed = 0;
    std::unique_ptr<CNavigation> m_pNavigation;

private:
    CAcquiredFile* m_pFile = nullptr;
    std::shared_ptr<CFiledFile> m_owner;
};

class CAvailableDataProduct {
public:
    CAvailableDataProduct();
    CAvailableDataProduct(const CAvailableDataProduct&) = delete;
    CAvailableDataProduct& operator=(const CAvailableDataProduct&) = delete;
    virtual ~CAvailableDataProduct();

    // Light copy: every field, segments by number with their compressed flag only.
    virtual void CopyFrom(const CAvailableDataProduct& other);
    // Full copy: every field and every segment (Assign); owns no file.
    void Assign(const CAvailableDataProduct& other);
    void Reset();

    bool IsComplete() const;
    int GetSegmentCount() const { return static_cast<int>(m_segments.size()); }
    bool FindSegment(int32_t number, CAvailableDataSegment** out = nullptr);
    bool GetSegment(int32_t number, CAvailableDataSegment* record);
    void DeletePreviewFiles();
    void DeletePreview();

    std::string GetDescription(bool shortDateNames, bool prefixes, bool showChannel, bool showWavelength) const;
    static std::string FormatDate(const CTimeEx& time, int64_t offset, bool shortDateNames, bool prefix);
    static std::string FormatTime(const CTimeEx& time, int64_t offset, bool prefix, bool showZone);

    std::string m_strName;
    int32_t m_nServiceCode = -1;
    std::string m_strServiceName;
    std::string m_strSourceName;
    int32_t m_nTypeCode = -1;
    std::string m_strTypeName;
    std::string m_strSubtypeName;
    CTimeEx m_time;
    CTimeEx m_timeStamp;
    int32_t m_nSequenceNumber = 0;
    int32_t m_nChannelKind = -1;
    int32_t m_nChannelNumber = 0;
    double m_dWavelength = 0.0;
    int32_t m_nSpacecraftCode = -1;
    std::string m_strSpacecraftName;
    int32_t m_nPassDirection = 0;
    int32_t m_bThermal = 0;
    std::string m_strPreviewImagePath;
    std::unique_ptr<CNavigation> m_pNavigation;
    std::string m_strPreviewNavigationPath;
    std::string m_strPreviewOverlayPath;
    int32_t m_nFirstSegment = 0;
    int32_t m_nLastSegment = 0;
    int32_t m_nExpectedSegments = 0;
    std::unordered_map<int32_t, CAvailableDataSegment> m_segments;
    int32_t m_bOwnsPreviewFiles = 0;
    // Filed only by a rebuild (read back from the archive), nothing of this run since.
    bool m_bReadBack = false;

private:
    void CopyFields(const CAvailableDataProduct& other);
};

class CAvailableDataTime {
public:
    CAvailableDataTime();
    CAvailableDataTime(const CAvailableDataTime&) = delete;
    CAvailableDataTime& operator=(const CAvailableDataTime&) = delete;
    virtual ~CAvailableDataTime() = default;

    virtual void CopyFrom(const CAvailableDataTime& other);
    void Assign(const CAvailableDataTime& other);
    void Reset();
    bool FindProduct(const std::string& name, CAvailableDataProduct** out = nullptr);

    CTimeEx m_time;
    std::unordered_map<std::string, CAvailableDataProduct> m_products;
};

class CAvailableDataSubType {
public:
    CAvailableDataSubType() = default;
    CAvailableDataSubType(const CAvailableDataSubType&) = delete;
    CAvailableDataSubType& operator=(const CAvailableDataSubType&) = delete;
    virtual ~CAvailableDataSubType() = default;

    virtual void CopyFrom(const CAvailableDataSubType& other);
    void Assign(const CAvailableDataSubType& other);
    void Reset();
    bool FindTime(int64_t time, CAvailableDataTime** out = nullptr);
    bool FindProduct(int64_t time, const std::string& name, CAvailableDataProduct** out = nullptr);
    // The product of that name at its latest (previous) time; time (optional) gets that time.
    bool FindLatestProduct(const std::string& name, CAvailableDataProduct** out = nullptr, int64_t* time = nullptr);
    bool FindPreviousProduct(const std::string& name, CAvailableDataProduct** out = nullptr, int64_t* time = nullptr);

    std::string m_strName;
    std::unordered_map<int64_t, CAvailableDataTime> m_times;
    std::unordered_map<std::string, int64_t> m_latestTimes;
    std::unordered_map<std::string, int64_t> m_previousTimes;
};

class CAvailableDataType {
public:
    CAvailableDataType() = default;
    CAvailableDataType(const CAvailableDataType&) = delete;
    CAvailableDataType& operator=(const CAvailableDataType&) = delete;
    virtual ~CAvailableDataType() = default;

    virtual void CopyFrom(const CAvailableDataType& other);
    void Assign(const CAvailableDataType& other);
    void Reset();

    int32_t m_nCode = -1;
    std::string m_strName;
    std::unordered_map<std::string, CAvailableDataSubType> m_subTypes;
};

class CAvailableDataService {
public:
    CAvailableDataService() = default;
    CAvailableDataService(const CAvailableDataService&) = delete;
    CAvailableDataService& operator=(const CAvailableDataService&) = delete;
    virtual ~CAvailableDataService() = default;

    virtual void CopyFrom(const CAvailableDataService& other);
    void Assign(const CAvailableDataService& other);
    void Reset();

    std::string m_strName;
    std::unordered_map<int32_t, CAvailableDataType> m_types;
};

class CAvailableData {
public:
    CAvailableData(const std::string& name, const std::string& folder, bool keepPreviousTimes);
    CAvailableData(const std::string& name, bool keepPreviousTimes);
    CAvailableData(const CAvailableData&) = delete;
    CAvailableData& operator=(const CAvailableData&) = delete;

    // --- Virtual operations -------------------------------------------------------------------
    virtual ~CAvailableData();
    // Full copy: file objects shared, not owned (the copy must not outlive this tree's files).
    virtual void CopyFrom(const CAvailableData& other);
    // Light copy: no data paths, no file objects; safe to keep after the source changes.
    virtual void Assign(const CAvailableData* other);
    virtual void Reset();
    virtual std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp);
    virtual std::string GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp);
    virtual std::string GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp);
    virtual bool RebuildFromFolders(const std::string& folder, bool pump);
    virtual CAcquiredFile* CreateFileObject() { return nullptr; }
    virtual bool IsOutdatedProduct(const CAvailableDataProduct& product);
    // Product previews (the preview image, its navigation and its overlay file). file and
    // product may be null. UpdatePreview: navigation is the segment's; flag is the result
    // for a file that holds no image; result (may be null: false) is carried in by an
    // overriding tree, true meaning the picture is already in the preview bitmap. The base
    // keeps the bitmap only when it answers true; the caller then draws, saves and deletes it.
    virtual bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                               int* result);
    virtual CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product);
    // A new blank preview sized from the product's navigation (whose divisor it sets so that
    // the navigation maps onto the preview), with the overlays drawn.
    virtual bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product);
    // Before a segment is drawn into the preview: base, a presence test of all parts.
    virtual bool CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product);
    // Writes the preview bitmap and the product's navigation to their files.
    virtual bool SavePreview(CAvailableDataProduct* product);
    // Draws a segment into the preview bitmap: base, the presence test and nothing drawn.
    virtual bool DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product);
    // Writes the product's overlay file: the tree's overlays drawn through the product's
    // navigation, one device unit per preview pixel. False, writing nothing, without overlays,
    // with overlays off or without a navigation.
    virtual bool DrawOverlays(CAvailableDataProduct* product);

    // --- Preview bitmap (the presentation layer's worker only) ---------------------------------
    // For files whose data field is a whole picture file: decoded, shrunk to the preview
    // width and saved.
    bool PaintPreview(CAcquiredFile* file, CAvailableDataProduct* product);
    // For text files: the file's text with CR LF line ends written to the product's preview
    // image path; false when the product has no such path or a step fails.
    bool WriteTextPreview(CAcquiredFile* file, CAvailableDataProduct* product);
    // A new preview of that size, 8 bits per pixel for 16 bits and fewer, else 24, filled with
    // dark grey.
    bool CreateBlankPreview(int32_t width, int32_t height, int32_t bitsPerPixel);
    bool CreatePreviewBitmap();
    void DeletePreviewBitmap();
    // A line in the owning layer's log; nothing without a layer.
    void Log(const std::string& line) const;
    // A file of a kind the tree draws no preview of: the product's preview paths are cleared
    // and "Preview not updated" is logged. True, as the preview step has nothing to do.
    bool SkipUnsupportedPreview(CAcquiredFile* file, CAvailableDataProduct* product);
    // The end of a preview update: the bitmap goes and the result is logged with the preview's
    // path (a failure not when the file could not be read: its layer says that, once). Returns
    // the result.
    bool FinishPreviewUpdate(CAcquiredFile* file, CAvailableDataProduct* product, bool result);
    CDibBitmap* GetPreviewBitmap() const { return m_pPreviewBitmap.get(); }
    // The encoder of the preview format; null when none can be made.
    std::unique_ptr<image_kit::CPictureEncoder> CreatePreviewEncoder() const;
    // The preview name of a file for a product, made one plain file-name component: product
    // names come from received texts.
    static std::string GetSafePreviewName(CAcquiredFile* file, const std::string& product, bool stamp);
    // The extension of a preview format code (".png" for 3).
    static const char* GetPreviewExtension(int32_t format);

    // --- Filing -------------------------------------------------------------------------------
    // Files every product name of file. True: the tree owns the file object and touched lists
    // the live product of each name. False (null file, no product name): the caller keeps it.
    bool AddFile(CAcquiredFile* file, std::vector<CAvailableDataProduct*>* touched = nullptr);
    // The first fault of the station's storage (a full, read-only or failing disk) that kept a
    // preview, its navigation or its overlay from being written since the last call, and the
    // file it met; false when none did. Its product is then not as its files are.
    bool TakePreviewStorageFault(int* error, std::string* path);
    void RemoveOutdatedProducts();
    // The sets (source, data time) whose products stay however outdated: a fault of the
    // station's storage holds files of theirs, which come later.
    void SetKeptSets(std::set<std::pair<std::string, int64_t>> sets) { m_keptSets = std::move(sets); }
    // Drops every product one of whose segment files is gone (archive management removed it,
    // or a hand did), so that no output reads a deleted file, and every product read back from
    // the archive one of whose files is a copy of a file set aside (layers/under_way_mark.h), so
    // that what the program died on is not made from the archive; each drop is logged with the
    // file. True when a product was dropped.
    bool RemoveProductsWithMissingFiles();
    bool RemoveAll();
    bool Rebuild(const std::string& folder, bool pump);
    // Files what the folders hold, in one run: the files stay on the shelf even where the
    // tree drops a product as outdated. False when a folder could not be searched.
    bool Rebuild(const std::vector<std::string>& folders);
    // Both from any thread while another rebuilds.
    void StopRebuild() { m_bStopRebuild = 1; }
    int GetRebuildCount() const { return m_nRebuildCount; }
    // The received files the tree holds that were filed as they came, not by a rebuild (their
    // working copies): they stay until their products are outdated.
    size_t GetFiledCount() const { return *m_pFiledCount; }

    // --- Lookups (Find: live node; Get: a full copy into the caller's record) ------------------
    bool FindService(const std::string& source, CAvailableDataService** out = nullptr);
    bool FindType(const std::string& source, int32_t type, CAvailableDataType** out = nullptr);
    bool FindSubType(const std::string& source, int32_t type, const std::string& subType,
                     CAvailableDataSubType** out = nullptr);
    bool FindTime(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                  CAvailableDataTime** out = nullptr);
    bool FindProduct(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                     const std::string& product, CAvailableDataProduct** out = nullptr);
    bool FindSegment(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                     const std::string& product, int32_t segment, CAvailableDataSegment** out = nullptr);
    bool FindLatestProduct(const std::string& source, int32_t type, const std::string& subType,
                           const std::string& product, CAvailableDataProduct** out = nullptr);
    bool FindPreviousProduct(const std::string& source, int32_t type, const std::string& subType,
                             const std::string& product, CAvailableDataProduct** out = nullptr);
    bool FindProductOfFile(CAcquiredFile* file, const CAvailableDataProduct& record,
                           CAvailableDataProduct** out = nullptr);
    bool GetProduct(const std::string& source, int32_t type, const std::string& subType, int64_t time,
                    const std::string& product, CAvailableDataProduct* record);
    bool GetLatestProduct(const std::string& source, int32_t type, const std::string& subType,
                          const std::string& product, CAvailableDataProduct* record);
    // Drops the products of the name later than time that a rebuild read back, so that files
    // of an earlier time taken again after a restart are filed, superseded and produced in
    // their data's order (the files of those later products come again after them); the
    // name's latest and previous times follow. True when one was dropped.
    bool DropReadBackAfter(const std::string& source, int32_t type, const std::string& subType,
                           const std::string& product, int64_t time);
    // Whether every product of the service at that time (of any type and sub-type) has a later
    // time filed by this run, so that its set has been superseded; true too when none is left.
    // What a rebuild read back from the archive counts for neither: files taken again after a
    // restart are owed the productions of their own sets.
    bool IsTimeSuperseded(const std::string& source, int64_t time);
    // Whether any product of the service has a time later than time filed by this run.
    bool HasLaterTime(const std::string& source, int64_t time);
    // Files the archived copy of a file of an older set, as a rebuild files it, to make that set
    // again (one an output job owes): no preview is drawn, and the latest and previous times of
    // its names stay as they are. False (the caller keeps the file) when the tree holds its
    // segment, or its product as filed by this run, at that time already, or cannot file it. A
    // workingCopy (of a received file held for the set, come through the chain again) is deleted
    // with its product, as a filed one is.
    bool ReadBackOlderFile(CAcquiredFile* file, bool workingCopy = false);
    // Drops what ReadBackOlderFile filed at the service's time once its set is made (the
    // archived files stay).
    void DropReadBackAt(const std::string& source, int64_t time);
    // Whether the tree holds a product of the service at that time.
    bool HasTime(const std::string& source, int64_t time);

    // --- Settings -------------------------------------------------------------------------------
    void SetLayer(CLayer* layer) { m_pLayer = layer; }
    CLayer* GetLayer() const { return m_pLayer; }
    void SetOverlays(COverlays* overlays) { m_pOverlays = overlays; }
    COverlays* GetOverlays() const { return m_pOverlays; }
    void SetPreviewWidth(int32_t width) { m_nPreviewWidth = width; }
    int32_t GetPreviewWidth() const { return m_nPreviewWidth; }
    void SetUpdatePreviews(bool flag) { m_bUpdatePreviews = flag; }
    bool GetUpdatePreviews() const { return m_bUpdatePreviews; }
    void SetRemoveOutdated(bool flag) { m_bRemoveOutdated = flag; }
    bool GetRemoveOutdated() const { return m_bRemoveOutdated; }
    bool SetFolder(const std::string& folder);
    std::string GetFolder() const { return m_strFolder; }
    std::string GetName() const { return m_strName; }
    bool KeepsPreviousTimes() const { return m_bKeepPreviousTimes; }
    int32_t GetPreviewFormat() const { return m_nPreviewFormat; }
    // Reset gives 3 (PNG); another format is for tests and tools only.
    void SetPreviewFormat(int32_t format) { m_nPreviewFormat = format; }
    const std::unordered_map<std::string, CAvailableDataService>& Services() const { return m_services; }

protected:
    std::vector<std::string> m_fileMasks;

private:
    void InitMembers();
    // Removes the outdated products but those in keep (null: none kept).
    void SweepOutdated(const std::vector<CAvailableDataProduct*>* keep);
    // Each name the preview rules give, joined to folder: the path when such a file exists.
    std::string ExistingPreview(const std::string& folder, const std::string& name) const;

    std::unordered_map<std::string, CAvailableDataService> m_services;
    std::string m_strName;
    std::string m_strFolder;
    bool m_bRemoveOutdated = false;
    bool m_bUpdatePreviews = false;
    int32_t m_nPreviewWidth = 800;
    int32_t m_nPreviewFormat = 3;
    bool m_bKeepPreviousTimes = true;
    CLayer* m_pLayer = nullptr;
    COverlays* m_pOverlays = nullptr;
    // The preview overlays already named as skipped: each is logged once, not with every preview.
    std::vector<std::string> m_skippedOverlaysLogged;
    std::atomic<int> m_bStopRebuild{0};
    std::atomic<int> m_nRebuildCount{0};  // files filed by the running or last rebuild
    bool m_bRebuilding = false;
    bool m_bReadingBackOlder = false;  // within ReadBackOlderFile
    bool m_bReadingBackWorkingCopy = false;  // of a working copy
    // Shared with the files it counts: the tree's members go before its services do.
    std::shared_ptr<size_t> m_pFiledCount = std::make_shared<size_t>(0);
    std::set<std::pair<std::string, int64_t>> m_keptSets;
    // Set when products may be outdated anywhere (filed without removal, copied in).
    bool m_bSweepAll = false;
    std::unique_ptr<CDibBitmap> m_pPreviewBitmap;

    // The previews of products still being drawn, as last saved: the next segment of such a
    // product is drawn onto the kept bitmap instead of reading the picture back, unless the
    // file has changed since (size or time). A few at most; a complete product's goes.
    struct KeptPreview {
        std::string path;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        std::unique_ptr<CDibBitmap> bitmap;
    };
    std::vector<KeptPreview> m_keptPreviews;  // most recent last
    KeptPreview m_saved;                      // what SavePreview last wrote (no bitmap)
    // Moves the kept bitmap of path into the preview bitmap; false when none is kept or the
    // file is no longer the one saved.
    bool TakeKeptPreview(const std::string& path);
    void KeepPreview(CAvailableDataProduct* product);
    // Notes a preview file that could not be written (errno tells why) when the station's
    // storage refused it.
    void NotePreviewWriteFault(const std::string& path);
    int m_nPreviewStorageFault = 0;
    std::string m_strPreviewStorageFaultPath;
    bool m_bPreviewFaultInUpdate = false;  // since the last FinishPreviewUpdate
};

}  // namespace halvarn
