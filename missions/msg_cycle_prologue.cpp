/*
 * Finds the prologue filed for a repeat cycle, reads its header record and reports failures to the
 * layer's log. A caller looks up the path first and passes it on only when it is not empty.
 */
#include "missions/msg_cycle_prologue.h"

#include "calibration/seviri_prologue.h"
#include "missions/msg_xrit_file.h"
#include "layers/layer.h"
#include "presentation/available_data.h"

namespace halvarn {

std::string FindCycleProloguePath(CAvailableData* tree, const std::string& source, const std::string& subType,
                                  int64_t time, const std::string& product) {
    CAvailableDataSegment* segment = nullptr;
    // The prologue is looked up as segment 1; a missing tree and a missing segment both give the
    // empty path.
    if (!tree || !tree->FindSegment(source, CMSGXRITFile::kPrologue, subType, time, product, 1, &segment) || !segment)
        return {};
    return segment->m_strPath;
}

bool ReadCyclePrologue(const std::string& path, CSEVIRIPrologue* prologue, std::string* problem) {
    CMSGXRITFile file;
    if (!file.Open(path, false)) {
        if (problem) *problem = "the prologue " + path + " does not open as an MSG xRIT file";
        return false;
    }
    // The offset is only known once the xRIT headers are parsed. The file is then closed, since
    // the prologue object opens the path itself and starts at that offset.
    const uint64_t offset = file.GetDataOffset();
    file.CloseFile();
    if (prologue->Open(path, offset)) return true;
    if (problem) *problem = prologue->GetProblem();
    return false;
}

void LogToTree(CAvailableData* tree, const std::string& text) {
    if (tree && tree->GetLayer()) tree->GetLayer()->Log(text);
}

}  // namespace halvarn
