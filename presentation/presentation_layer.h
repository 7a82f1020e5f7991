#pragma once
// The last layer of every ingester's chain ("Output"). Its worker takes the processed files
// that the session layer hands up, one at a time, and for each file
//   1. produces every older product set that the file supersedes,
//   2. files it in the layer's available-data tree (which from then on owns the file),
//   3. publishes a copy of the tree in the layer's status,
//   4. copies the previews of the touched products next to the archived data file,
//   5. hands every product set the file touched to the outputs of the set's file type; a
//      file that ends a run produces the latest set of every type and sub-type of its service.
//
// Mission presentation layers derive from it and only set it up, in their constructor:
//   - SetRecords: their own settings (outputs registered, see presentation_layer_settings.h)
//     and status (with a tree copy of their tree class) records, shared and working;
//   - SetAvailableData: their tree, rooted in the working folder at start;
//   - the output objects of each file type: GetOutputs().GetOrAddType(code)->
//     GetOrCreateOutput(outputTypeId, this) (only outputs made here ever produce);
//   - m_bOverwriteArchivedPreviews for layers whose previews change after archiving (xRIT);
//   - NewSettings: a record of their settings class.
// A bare layer keeps plain presentation records and no tree: it takes files and discards them.
#include <memory>
#include <string>
#include <vector>

#include "layers/layer.h"
#include "presentation/data_output.h"

namespace halvarn {

class CAcquiredFile;
class CAvailableData;
class CAvailableDataProduct;
class CPresentationLayerJob;
class CPresentationLayerSettings;
class CPresentationLayerStatus;

class CPresentationLayer : public CLayer {
public:
    explicit CPresentationLayer(const std::string& workingFolder = {});
    ~CPresentationLayer() override;

    // Switches the tree's outdated-product removal and preview updates on and roots it in
    // the working folder.
    bool Initialise() override;
    bool CleanUp() override;
    // Supersession, filing, preview archiving and production of one job (null: the current).
    bool ProcessJob(CLayerJob* job, bool result) override;
    // One worker turn: at most one file; the settings are refreshed just before a file.
    void LoopTurn() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    CAvailableData* GetAvailableData() const { return m_pAvailableData.get(); }
    // Refills the tree from the folders the data was archived in, as a restart finds them,
    // and publishes its copy. Only while the layer is stopped: its worker owns the tree once
    // it runs. StopRebuild (any thread) ends it early with what was filed so far.
    bool RebuildAvailableData(const std::vector<std::string>& folders);
    void StopRebuild();
    // Files filed by the running or last rebuild (any thread).
    int GetRebuildCount() const;
    CDataOutputArray& GetOutputs() { return m_outputs; }
    bool GetOverwriteArchivedPreviews() const { return m_bOverwriteArchivedPreviews; }

protected:
    // Mission set-up (constructor only).
    void SetAvailableData(std::unique_ptr<CAvailableData> tree);
    void SetRecords(std::unique_ptr<CPresentationLayerSettings> sharedSettings,
                    std::unique_ptr<CPresentationLayerSettings> workingSettings,
                    std::unique_ptr<CPresentationLayerStatus> sharedStatus,
                    std::unique_ptr<CPresentationLayerStatus> workingStatus);
    CPresentationLayerSettings& WorkingSettings();
    CPresentationLayerStatus& WorkingStatus();

    bool m_bOverwriteArchivedPreviews = false;

private:
    void ArchivePreviews(CPresentationLayerJob& job, CAcquiredFile& file,
                         const std::vector<CAvailableDataProduct*>& touched);
    bool ProduceTouched(CPresentationLayerJob& job, const std::vector<CAvailableDataProduct*>& touched);

    std::unique_ptr<CAvailableData> m_pAvailableData;
    CDataOutputArray m_outputs;
};

}  // namespace halvarn
