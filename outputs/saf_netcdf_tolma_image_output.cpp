/*
 * Samples GOES ABI radiance planes from netCDF files into a tiled image, one plane after another
 * through a single reused state. For each plane AdvanceLine vets and opens the file, ReadRow loads
 * the file row an output line falls on, and ReadPixel picks one value from that row and reduces it
 * to the output range. Files can be closed only under the netCDF lock, which AdvanceLine takes, so
 * Sample lets the state go before it releases the lock.
 */
#include "outputs/saf_netcdf_tolma_image_output.h"

#include <netcdf.h>

#include <algorithm>

#include "foundation/netcdf_reader.h"
#include "imaging/tiled_image.h"
#include "navigation/navigation.h"
#include "outputs/image_area_cutout.h"
#include "outputs/tolma_document.h"
#include "outputs/tolma_image_sampler.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

using SAFState = CEUMETCastSAFNetCDFImageOutputProductState;

// Keeps the low 8 bits of a reduced sample and drops the high bits that inversion sets.
constexpr uint16_t kValueMask = 255;

}  // namespace

// --- The product state --------------------------------------------------------------------------

CEUMETCastSAFNetCDFImageOutputProductState::CEUMETCastSAFNetCDFImageOutputProductState() = default;

// CloseFile does nothing without the lock, so a state with an open file has to be destroyed while
// the lock is still held.
CEUMETCastSAFNetCDFImageOutputProductState::~CEUMETCastSAFNetCDFImageOutputProductState() { CloseFile(); }

void CEUMETCastSAFNetCDFImageOutputProductState::CloseFile() {
    // The library may be used only under the lock; the output closes its files before it lets go.
    if (rows.IsOpen() && CNetCDFLock::IsHeld()) rows.Close();
}

void CEUMETCastSAFNetCDFImageOutputProductState::Reset() {
    CloseFile();
    CImageOutputProductState::Reset();
    shift = 0;
}

// --- The output ---------------------------------------------------------------------------------

CEUMETCastSAFNetCDFTolmaImageOutput::CEUMETCastSAFNetCDFTolmaImageOutput(CLayer* layer)
    : CSegmentedTolmaImageOutput(layer) {
    SetOutputTypeId(kOutputTypeId);
    m_nValueMask = kValueMask;
}

CEUMETCastSAFNetCDFTolmaImageOutput::~CEUMETCastSAFNetCDFTolmaImageOutput() { m_lock.Release(); }

void CEUMETCastSAFNetCDFTolmaImageOutput::Reset() {
    ResetValues(true);
    // Set after ResetValues, so the 8-bit mask is in force whatever that call leaves behind.
    m_nValueMask = kValueMask;
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::FinishJob() {
    // Sample releases the lock itself; this covers a hold left by an AdvanceLine made outside it.
    m_lock.Release();
    return CSegmentedTolmaImageOutput::FinishJob();
}

// Calls CTolmaImageOutput directly, so anything the direct base CSegmentedTolmaImageOutput would
// add in its own version is not run.
bool CEUMETCastSAFNetCDFTolmaImageOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CTolmaImageOutput::SetCurrentJob(job)) return false;
    const auto* imageJob = dynamic_cast<const CImageOutputJob*>(job);
    // Only the fixed grid is cut: CutNavigationToJobArea leaves every other navigation whole,
    // and an ABI product has no xRIT navigation.
    if (imageJob && OutputNavigation() && OutputNavigation()->GetType() == CNavigation::kTypeGOESABI)
        CutNavigationToJobArea(*OutputNavigation(), *imageJob, true);
    return true;
}

// A state of another type has no netCDF file to close and counts as done.
bool CEUMETCastSAFNetCDFTolmaImageOutput::CloseProductFile(CImageOutputProductState* state) {
    if (!state) return false;
    if (auto* own = dynamic_cast<SAFState*>(state)) own->CloseFile();
    return true;
}

// Sample calls this once per plane, not once per line. The segment navigation is cleared first and
// set again only at the very end, so after any failure on the way ReadPixel refuses the state.
bool CEUMETCastSAFNetCDFTolmaImageOutput::AdvanceLine(CImageOutputProductState* baseState) {
    auto* state = dynamic_cast<SAFState*>(baseState);
    if (!state || !GetOutputNavigation()) return false;
    state->needNextSegment = false;
    const bool noCalibration = !state->calibration;
    state->segmentNavigation = nullptr;
    state->CloseFile();

    CAvailableDataSegment* segment = GetSelectedSegment(state->productIndex, state->currentSegment);
    CAcquiredFile* file = GetSegmentFile(segment);
    if (!segment || !segment->m_pNavigation || !file || !state->product) return false;
    segment->m_pNavigation->GetLineRange(&state->segmentFirstLine, &state->segmentLastLine);
    state->position[0] = m_masterPosition[0];
    state->position[1] = m_masterPosition[1];
    if (state->product->m_nServiceCode != kABILevel1b) return false;
    state->segment = segment;
    state->file = file;
    if (noCalibration) PrepareProductState(state);

    // After the calibration: its reader takes and leaves the lock itself, which also leaves a
    // hold this output kept from an earlier plane. The file is vetted first, without the lock.
    const std::string path = file->GetCanonicalName(false, true, true);
    if (std::string why; !VetNetCDFFile(path, &why)) {
        Log("!!! File \"" + path + "\" cannot be read: " + why);
        return false;
    }
    // Held from here on because Open, the row reads and CloseFile all need it; a failed acquire
    // gives up the plane.
    if (!m_lock.Acquire(nullptr, 0, 5)) return false;
    bool opened = false;
    if (const int status = state->rows.Open(path, &opened); status != NC_NOERR) {
        // The opened flag tells whether the failure came before or after the file was open and so
        // picks the wording. Running out of memory is not logged here.
        if (status != NC_ENOMEM) Log("!!! " + CABIRadianceRows::Message(status, opened ? "reading from" : "opening", path));
        return false;
    }
    const size_t columns = state->rows.RowLength();
    const int depth = state->rows.BitDepth();
    state->dataSize = 2 * columns;
    state->validDataBits = 16 * uint64_t{columns};
    state->bitsPerPixel = 16;
    state->significantBits = depth;
    // A 12-bit file with 8 output bits is shifted by 4; a depth at or below the output bits is not
    // shifted, as the difference must not go negative.
    state->shift = std::max(0, depth - GetOutputBits());
    state->invert = state->product->m_bThermal != 0;
    state->segmentNavigation = segment->m_pNavigation.get();
    return true;
}

// Takes its value from the row ReadRow loaded last, so that call must have been made for
// m_nCurrentLine; only the column is worked out here. With a shift of 4, a sample of 2748 becomes
// 171, and for a thermal band the inversion and mask turn it into 84.
bool CEUMETCastSAFNetCDFTolmaImageOutput::ReadPixel(CImageOutputProductState* baseState, uint16_t* value) {
    auto* state = dynamic_cast<SAFState*>(baseState);
    if (!state || !value || !GetOutputNavigation() || !state->segmentNavigation || !state->rows.IsOpen() ||
        !state->product || state->product->m_nServiceCode != kABILevel1b)
        return false;
    if (!GetOutputNavigation()->DisplayToNative(m_nCurrentColumn, m_nCurrentLine, m_masterPosition)) return false;
    state->position[0] = m_masterPosition[0];
    state->position[1] = m_masterPosition[1];
    int pixel[2];
    if (!state->segmentNavigation->NativeToDisplayInt(m_masterPosition[0], m_masterPosition[1], pixel)) return false;
    if (pixel[0] < 0 || size_t(pixel[0]) >= state->rows.RowLength()) return false;
    uint16_t v = static_cast<uint16_t>(state->rows.Row()[size_t(pixel[0])] >> state->shift);
    if (state->invert) v = static_cast<uint16_t>(~v);
    *value = static_cast<uint16_t>(v & m_nValueMask);
    return true;
}

// The first pixel of the output line decides the file row for the whole line. A line that falls
// outside the file is passed over silently; only a library error is logged, and logged keeps that
// to one message per plane.
bool CEUMETCastSAFNetCDFTolmaImageOutput::ReadRow(SAFState& state, int32_t y, bool* logged) {
    int native[2], pixel[2];
    if (!GetOutputNavigation()->DisplayToNative(0, y, native) ||
        !state.segmentNavigation->NativeToDisplayInt(native[0], native[1], pixel) || pixel[1] < 0)
        return false;
    if (!state.rows.IsOpen() || !CNetCDFLock::IsHeld()) return false;
    const int status = state.rows.ReadRow(size_t(pixel[1]));
    if (status == NC_NOERR) return true;
    if (!*logged)
        Log("!!! " + CABIRadianceRows::Message(status, "reading from", state.file->GetCanonicalName(false, true, true)));
    *logged = true;
    return false;
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::Sample(CTiledImage& image, CTolmaDocument& document) {
    const int planes = IsColour() ? 3 : 1;
    const int32_t height = image.GetHeight();
    bool ok = true, anyRead = false;
    {
        // Lives in its own block so that its destructor runs before the lock is released below;
        // the other way round, CloseFile could no longer close a file.
        SAFState state;
        for (int v = 0; v < planes && ok; ++v) {
            // A plane whose product cannot be opened stays as created; the others still follow.
            if (!InitialiseProductState(v, &state) || !AdvanceLine(&state)) {
                CloseProductFile(&state);
                continue;
            }
            SetStatusText("Sampling " + state.product->m_strName);
            // Only the current plane's slot is filled. In colour, plane 1 gives null, state, null,
            // so each pass hands WriteImageLine a single plane.
            std::vector<CImageOutputProductState*> line(size_t(planes), nullptr);
            line[size_t(v)] = &state;
            bool logged = false;
            for (int32_t y = 0; y < height && ok; ++y) {
                m_nCurrentLine = y;
                m_nCurrentColumn = 0;
                // An unreadable row leaves its line as created rather than repeating another row.
                if (!ReadRow(state, y, &logged)) continue;
                // The document's identity comes from the first row read in any plane; when no row
                // can be read, these fields keep what they held.
                if (!anyRead) {
                    anyRead = true;
                    document.spacecraftCode = state.file->GetSpacecraftCode(true);
                    document.dataType = state.file->GetDataType(true);
                    document.imageType = IsColour() ? 5 : state.file->GetPlaneKind("", true);
                    document.spacecraftName.clear();
                }
                // A failed write ends both loops through ok, unlike an unreadable row, which costs
                // just its own line.
                ok = WriteImageLine(*this, line, IsColour(), image, y);
            }
            CloseProductFile(&state);
            // Closing the file leaves the state's other values in place, so the characteristics
            // can still be taken from it.
            AddPlaneCharacteristics(document, state);
        }
    }
    ok = ok && image.FlushCache(true, false);
    // Reached after a failed line and also when the flush above fails, since ok takes its result.
    if (!ok) image.FlushCache(false, false);
    m_lock.Release();
    // A production that stopped being ready during the sampling fails even if each write
    // succeeded.
    return ok && IsReady();
}

void RegisterEUMETCastSAFTolmaImageOutputs() {
    RegisterDataOutput({CEUMETCastSAFNetCDFTolmaImageOutput::kOutputTypeId},
                       [](CLayer* layer) { return new CEUMETCastSAFNetCDFTolmaImageOutput(layer); });
    RegisterDataOutputSettings({CEUMETCastSAFNetCDFTolmaImageOutputSettings::kOutputTypeId},
                               [] { return new CEUMETCastSAFNetCDFTolmaImageOutputSettings; });
}

}  // namespace halvarn
