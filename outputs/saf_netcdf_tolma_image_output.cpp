#include "outputs/saf_netcdf_tolma_image_output.h"

#include <netcdf.h>

#include <algorithm>
#include <new>

#include "foundation/netcdf_file.h"
#include "imaging/tiled_image.h"
#include "missions/eumetcast_saf_available_data.h"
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

constexpr uint16_t kValueMask = 255;

}  // namespace

// --- The product state --------------------------------------------------------------------------

CEUMETCastSAFNetCDFImageOutputProductState::CEUMETCastSAFNetCDFImageOutputProductState() = default;

CEUMETCastSAFNetCDFImageOutputProductState::~CEUMETCastSAFNetCDFImageOutputProductState() { CloseFile(); }

void CEUMETCastSAFNetCDFImageOutputProductState::CloseFile() {
    // The library may be used only under the lock; the output closes its files before it lets go.
    if (netcdf && CNetCDFLock::IsHeld()) netcdf.reset();
}

void CEUMETCastSAFNetCDFImageOutputProductState::Reset() {
    CloseFile();
    CImageOutputProductState::Reset();
    radiance = -1;
    rowLength = 0;
    shift = 0;
    row.clear();
    row.shrink_to_fit();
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
    m_nValueMask = kValueMask;
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::FinishJob() {
    m_lock.Release();
    return CSegmentedTolmaImageOutput::FinishJob();
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CTolmaImageOutput::SetCurrentJob(job)) return false;
    const auto* imageJob = dynamic_cast<const CImageOutputJob*>(job);
    // Only the fixed grid is cut: CutNavigationToJobArea leaves every other navigation whole,
    // and an ABI product has no xRIT navigation.
    if (imageJob && OutputNavigation() && OutputNavigation()->GetType() == CNavigation::kTypeGOESABI)
        CutNavigationToJobArea(*OutputNavigation(), *imageJob, true);
    return true;
}

void CEUMETCastSAFNetCDFTolmaImageOutput::LogNetCDFError(int status, const char* during, const std::string& path) {
    Log(StrFormat("!!! NetCDF error %d (%s) while %s file \"%s\"", status, nc_strerror(status), during, path.c_str()));
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::CloseProductFile(CImageOutputProductState* state) {
    if (!state) return false;
    if (auto* own = dynamic_cast<SAFState*>(state)) own->CloseFile();
    return true;
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::AdvanceLine(CImageOutputProductState* baseState) {
    auto* state = dynamic_cast<SAFState*>(baseState);
    if (!state || !GetOutputNavigation()) return false;
    state->needNextSegment = false;
    const bool noCalibration = !state->calibration;
    state->segmentNavigation = nullptr;
    state->row.clear();
    state->row.shrink_to_fit();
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
    // hold this output kept from an earlier plane.
    if (!m_lock.Acquire(nullptr, 0, 5)) return false;
    const std::string path = file->GetCanonicalName(false, true, true);
    auto netcdf = std::make_unique<CNetCDFFile>();
    if (const int status = netcdf->Open(path); status != NC_NOERR) {
        LogNetCDFError(status, "opening", path);
        return false;
    }
    const int id = netcdf->Id();
    int radiance = -1, xDim = -1, dims = 0, dimIds[NC_MAX_VAR_DIMS] = {};
    unsigned char depth = 0;
    size_t columns = 0;
    int status = nc_inq_varid(id, "Rad", &radiance);
    if (status == NC_NOERR) status = nc_get_att_uchar(id, radiance, "sensor_band_bit_depth", &depth);
    if (status == NC_NOERR) status = nc_inq_dimid(id, "x", &xDim);
    if (status == NC_NOERR) status = nc_inq_dimlen(id, xDim, &columns);
    if (status == NC_NOERR) status = nc_inq_varndims(id, radiance, &dims);
    if (status == NC_NOERR) status = nc_inq_vardimid(id, radiance, dimIds);
    // A row is "Rad"'s last dimension, "x"; the bit depth gives the shift; the row length,
    // from outside, sizes the buffer: each is checked before it is used.
    if (status == NC_NOERR && (dims != 2 || dimIds[1] != xDim)) status = NC_EBADDIM;
    if (status == NC_NOERR && (depth < 1 || depth > 16)) status = NC_ERANGE;
    if (status == NC_NOERR && (columns == 0 || columns > CEUMETCastSAFAvailableData::kMaxColumns)) status = NC_EEDGE;
    if (status != NC_NOERR) {
        LogNetCDFError(status, "reading from", path);
        return false;
    }
    try {
        state->row.assign(columns, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    state->netcdf = std::move(netcdf);
    state->radiance = radiance;
    state->rowLength = columns;
    state->dataSize = 2 * columns;
    state->validDataBits = 16 * uint64_t{columns};
    state->bitsPerPixel = 16;
    state->significantBits = depth;
    state->shift = std::max(0, int{depth} - GetOutputBits());
    state->invert = state->product->m_bThermal != 0;
    state->segmentNavigation = segment->m_pNavigation.get();
    return true;
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::ReadPixel(CImageOutputProductState* baseState, uint16_t* value) {
    auto* state = dynamic_cast<SAFState*>(baseState);
    if (!state || !value || !GetOutputNavigation() || !state->segmentNavigation || state->row.empty() ||
        !state->product || state->product->m_nServiceCode != kABILevel1b)
        return false;
    if (!GetOutputNavigation()->DisplayToNative(m_nCurrentColumn, m_nCurrentLine, m_masterPosition)) return false;
    state->position[0] = m_masterPosition[0];
    state->position[1] = m_masterPosition[1];
    int pixel[2];
    if (!state->segmentNavigation->NativeToDisplayInt(m_masterPosition[0], m_masterPosition[1], pixel)) return false;
    if (pixel[0] < 0 || size_t(pixel[0]) >= state->rowLength) return false;
    uint16_t v = static_cast<uint16_t>(state->row[size_t(pixel[0])] >> state->shift);
    if (state->invert) v = static_cast<uint16_t>(~v);
    *value = static_cast<uint16_t>(v & m_nValueMask);
    return true;
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::ReadRow(SAFState& state, int32_t y, bool* logged) {
    int native[2], pixel[2];
    if (!GetOutputNavigation()->DisplayToNative(0, y, native) ||
        !state.segmentNavigation->NativeToDisplayInt(native[0], native[1], pixel) || pixel[1] < 0)
        return false;
    if (!state.netcdf || !CNetCDFLock::IsHeld()) return false;
    const size_t start[2] = {size_t(pixel[1]), 0}, count[2] = {1, state.rowLength};
    const int status =
        nc_get_vara_short(state.netcdf->Id(), state.radiance, start, count, reinterpret_cast<short*>(state.row.data()));
    if (status == NC_NOERR) return true;
    if (!*logged) LogNetCDFError(status, "reading from", state.file->GetCanonicalName(false, true, true));
    *logged = true;
    return false;
}

bool CEUMETCastSAFNetCDFTolmaImageOutput::Sample(CTiledImage& image, CTolmaDocument& document) {
    const int planes = IsColour() ? 3 : 1;
    const int32_t height = image.GetHeight();
    bool ok = true, anyRead = false;
    {
        SAFState state;
        for (int v = 0; v < planes && ok; ++v) {
            // A plane whose product cannot be opened stays as created; the others still follow.
            if (!InitialiseProductState(v, &state) || !AdvanceLine(&state)) {
                CloseProductFile(&state);
                continue;
            }
            SetStatusText("Sampling " + state.product->m_strName);
            std::vector<CImageOutputProductState*> line(size_t(planes), nullptr);
            line[size_t(v)] = &state;
            bool logged = false;
            for (int32_t y = 0; y < height && ok; ++y) {
                m_nCurrentLine = y;
                m_nCurrentColumn = 0;
                // An unreadable row leaves its line as created rather than repeating another row.
                if (!ReadRow(state, y, &logged)) continue;
                if (!anyRead) {
                    anyRead = true;
                    document.spacecraftCode = state.file->GetSpacecraftCode(true);
                    document.dataType = state.file->GetDataType(true);
                    document.imageType = IsColour() ? 5 : state.file->GetPlaneKind("", true);
                    document.spacecraftName.clear();
                }
                ok = WriteImageLine(*this, line, IsColour(), image, y);
            }
            CloseProductFile(&state);
            AddPlaneCharacteristics(document, state);
        }
    }
    ok = ok && image.FlushCache(true, false);
    if (!ok) image.FlushCache(false, false);
    m_lock.Release();
    return ok && IsReady();
}

void RegisterEUMETCastSAFTolmaImageOutputs() {
    RegisterDataOutput({CEUMETCastSAFNetCDFTolmaImageOutput::kOutputTypeId},
                       [](CLayer* layer) { return new CEUMETCastSAFNetCDFTolmaImageOutput(layer); });
    RegisterDataOutputSettings({CEUMETCastSAFNetCDFTolmaImageOutputSettings::kOutputTypeId},
                               [] { return new CEUMETCastSAFNetCDFTolmaImageOutputSettings; });
}

}  // namespace halvarn
