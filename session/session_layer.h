#pragma once
// CSessionLayer: the layer between the transport and the presentation layer. For every file
// it runs the same steps — decrypt, archive a copy before decompression, decompress, extract
// the data field into a file of its own, archive the file by type — records one result code
// per step in the job and counts them per day, and hands the file up when decryption and
// decompression succeeded. Mission layers supply Decrypt, Decompress and GetKindWord.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "layers/layer.h"

namespace halvarn {

class CSessionLayerJob;
class CSessionLayerSettings;
class CSessionLayerStatus;
class CCompressedData;

class CSessionLayer : public CLayer {
public:
    // An empty working folder takes the temporary folder.
    explicit CSessionLayer(const std::string& workingFolder = {});
    ~CSessionLayer() override;

    bool Initialise() override;
    bool ProcessJob(CLayerJob* job, bool proceed) override;
    bool OnPeriodicTimer() override;
    void Service(bool showIdle) override;
    void LoopTurn() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    virtual bool OnSettingsChanged(const CSessionLayerSettings& previous, bool first);
    // Hooks: answer the new proceed value and may set the job's result code.
    virtual bool Decrypt(CSessionLayerJob& job, bool proceed);
    virtual bool Decompress(CSessionLayerJob& job, bool proceed);
    virtual bool Extract(CSessionLayerJob& job, std::string* extractedPath);
    // The extension word of extracted files (without a point); base: none.
    virtual std::string GetKindWord(CSessionLayerJob& job);
    virtual bool ProcessFile(CSessionLayerJob& job, std::string* archivedPath, bool proceed);

    CSessionLayerSettings& WorkingSettings();
    CSessionLayerStatus& WorkingStatus();

    // Replaces the file's data with the decompressor's output (after the file's header records
    // when withHeaders is set; the caller has marked them decompressed): written under a
    // temporary name beside the new path, flushed, renamed into place, and only then is the
    // compressed original deleted. The new path must lie in the original's folder. On any
    // failure the original stays and the result code is 230; a failure of the station's own
    // storage (IsStorageFault) is noted in the job, which then sets nothing aside.
    bool ReplaceWithDecompressed(CSessionLayerJob& job, CCompressedData& data, const std::string& newPath,
                                 bool withHeaders = false);

protected:
    // True, with the fault noted in the job (which then keeps its file held), when a failed
    // decompression could not read the station's own copy of the file at all (no descriptors
    // left, a failing working disk): no fault of the file's, and nothing is said against it.
    bool NoteStationReadFault(CSessionLayerJob& job, const CCompressedData& data, const std::string& path);
    // Archives the file in the output archive of its type when that is enabled; the job's
    // result code becomes 310 or 320 (and stays as it was when nothing is archived).
    void ArchiveByType(CSessionLayerJob& job, std::string* archivedPath);
    // Management of an archive is due at most once a minute; updates the time when due.
    static bool ManagementDue(int64_t& last, int64_t now);

    int64_t m_nCompressedManaged;
    int64_t m_nExtractedManaged;
    std::map<int32_t, int64_t> m_classManaged;  // by acquired-file class code
    std::unique_ptr<CLayerSettings> m_pPreviousSettings;  // as they were before the last change
    bool m_bFirstTurn = true;
    // Archiving by type failed for the last file: the alarm is raised once per break.
    bool m_bArchiveFailing = false;
};

}  // namespace halvarn
