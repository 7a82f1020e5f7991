/*
 * Walks the products of an image job segment by segment and delivers their pixels on the display
 * grid of one master product. SetCurrentJob clones the master's navigation and sets its divisor to
 * the wanted scale; a product then gets its state from InitialiseFirstProductState or
 * InitialiseNextProductState. For an output line AdvanceLine has to run before ReadPixel, because
 * it loads the segment ReadPixel takes its value from. Both work on m_nCurrentLine and overwrite
 * the shared m_masterPosition. Calibrations are kept in m_calibrations, and the states only point
 * to them.
 */
#include "outputs/image_output.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "calibration/calibration.h"
#include "foundation/registry_helpers.h"
#include "navigation/navigation.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

// --- The job ------------------------------------------------------------------------------------

void CImageOutputJob::DescribeValues(CSettingsValues& v) {
    CDataOutputJob::DescribeValues(v);
    v.Int("Bit depth", bitDepth, 0);
    v.Int("Master product", masterProduct, 0);
    v.Flag("Entire product", entireProduct, true);
    v.Int("Area left", areaLeft, 0);
    v.Int("Area top", areaTop, 0);
    v.Int("Area right", areaRight, 0);
    v.Int("Area bottom", areaBottom, 0);
    v.Int("Area width", areaWidth, 0);
    v.Int("Area height", areaHeight, 0);
    v.Int("Width", width, 0);
    v.Int("Height", height, 0);
    // Only the text is a stored value; subSample, the number the code works with, is converted
    // from it in Load and back to it in Save.
    v.Text("Sub-sample", subSampleText_, "1.0000000000");
    v.Flag("By size", bySize, false);
    v.Flag("Size to width", sizeToWidth, true);
}

std::string CImageOutputJob::FormatSubSample(double value) {
    char text[64];
    // to_chars is independent of the locale, so a comma never enters the stored text.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 10);
    // Ten decimals of a huge value do not fit in 64 characters: 1e60 needs 61 digits, a point and
    // 10 decimals, 72 in all, and is stored as 1.0000000000.
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("1.0000000000");
}

double CImageOutputJob::ParseSubSample(const std::string& text) {
    // from_chars does not skip leading blanks, so they are stepped over by hand.
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    // Text after the number is ignored, so "2,5" gives 2. Unreadable text, infinity, NaN and
    // factors below 1, such as 0.5, give 1.
    if (result.ec != std::errc() || !std::isfinite(value) || value < 1.0) return 1.0;
    return value;
}

void CImageOutputJob::SetDefaults() {
    CDataOutputJob::SetDefaults();
    // subSample is not among the described values, so it needs its own reset here, just as it
    // needs its own copy in CopyFrom.
    subSample = 1.0;
}

CSettings& CImageOutputJob::CopyFrom(const CSettings& other) {
    CDataOutputJob::CopyFrom(other);
    if (const auto* job = dynamic_cast<const CImageOutputJob*>(&other); job && job != this) subSample = job->subSample;
    return *this;
}

bool CImageOutputJob::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    // Presence is asked before the base loads, since afterwards a missing size could not be told
    // from a stored 0.
    const bool hasWidth = RegQueryValue(key, "Area width", nullptr, nullptr, nullptr) == kRegSuccess;
    const bool hasHeight = RegQueryValue(key, "Area height", nullptr, nullptr, nullptr) == kRegSuccess;
    // The key is already open, so it goes in as the open key, with no parent or sub-key.
    const bool ok = CDataOutputJob::Load(nullptr, {}, setDefaultsFirst, key);
    if (ok) {
        subSample = ParseSubSample(subSampleText_);
        if (!hasWidth) {
            // A missing width is taken from the corners, left 100 and right 740 giving 640, and
            // written back so that the next Load finds it. The 64-bit difference cannot overflow.
            areaWidth = static_cast<int32_t>(std::llabs(int64_t{areaRight} - areaLeft));
            WriteRegistryInt(key, "Area width", areaWidth);
        }
        if (!hasHeight) {
            areaHeight = static_cast<int32_t>(std::llabs(int64_t{areaBottom} - areaTop));
            WriteRegistryInt(key, "Area height", areaHeight);
        }
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CImageOutputJob::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    // The text member is the described value, so it must be brought up to date with subSample
    // before the base saves.
    subSampleText_ = FormatSubSample(subSample);
    return CDataOutputJob::Save(parent, subKey, openKey);
}

// A 640 by 480 area at factor 2 reads "Area: 640x480 sub-sampled by 1:2.0"; with bySize the target
// size replaces the factor.
std::string CImageOutputJob::DescribeArea() const {
    std::string text = "Area: ";
    text += entireProduct ? std::string("Whole image") : StrFormat("%dx%d", areaWidth, areaHeight);
    text += " sub-sampled ";
    text += bySize ? StrFormat("to %dx%d", width, height) : StrFormat("by 1:%.1f", subSample);
    return text;
}

std::string CImageOutputJob::GetDescription() const {
    return CDataOutputJob::GetDescription() + "\r\n" + DescribeArea() + "\r\n" + DescribePath() + "\r\n" +
           DescribeArchiving();
}

CDataOutputJob* CImageOutputSettings::CreateJob() const {
    // With nothrow a failed allocation comes back as null, which the caller has to expect. No
    // pointer to the job is kept here.
    auto* job = new (std::nothrow) CImageOutputJob;
    if (!job) return nullptr;
    job->path = defaultPath;
    job->archive.CopyFrom(defaultArchive);
    return job;
}

// --- The product state --------------------------------------------------------------------------

void CImageOutputProductState::ResetValues() {
    productIndex = -1;
    product = nullptr;
    productNavigation = nullptr;
    segmentNavigation = nullptr;
    // Only the pointer is cleared; the calibration object itself was handed to the output's
    // m_calibrations.
    calibration = nullptr;
    lineOrderReversed = false;
    needNextSegment = false;
    position[0] = position[1] = 0;
    currentSegment = startSegment = endSegment = step = 0;
    segment = nullptr;
    file = nullptr;
    segmentFirstLine = segmentLastLine = 0;
    bitsPerPixel = significantBits = 0;
    byteSwap = invert = false;
    dataSize = 0;
    validDataBits = 0;
    data.clear();
    // clear alone keeps the capacity, so the segment's memory would stay allocated.
    data.shrink_to_fit();
    reader = CImagePixelReader();
}

// --- The output ---------------------------------------------------------------------------------

CImageOutput::CImageOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(kOutputTypeId); }

CImageOutput::~CImageOutput() = default;

// FinishJob passes false, which leaves the base state in place for CDataOutput::FinishJob to run
// on afterwards; Reset passes true and clears both.
void CImageOutput::ResetValues(bool includeBase) {
    if (includeBase) ResetState();
    m_nProductCounter = -1;
    m_nOutputBits = 0;
    m_nValueMask = 0xFFFF;
    m_nMasterIndex = 0;
    m_pOutputNavigation.reset();
    m_nCurrentColumn = m_nCurrentLine = 0;
    m_masterPosition[0] = m_masterPosition[1] = 0;
}

void CImageOutput::Reset() { ResetValues(true); }

bool CImageOutput::FinishJob() {
    ResetValues(false);
    return CDataOutput::FinishJob();
}

bool CImageOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CDataOutput::SetCurrentJob(job)) return false;
    const auto* imageJob = dynamic_cast<const CImageOutputJob*>(job);
    if (!imageJob) return false;
    m_nMasterIndex = imageJob->masterProduct;
    CAvailableDataProduct* master = GetSelectedProduct(m_nMasterIndex);
    if (!master) return Refuse(StrFormat("plane %d, the master, names no product of the set", m_nMasterIndex + 1));
    if (!master->m_pNavigation) return Refuse("the master product \"" + master->m_strName + "\" has no navigation");
    m_pOutputNavigation = CNavigation::Clone(master->m_pNavigation.get());
    if (!m_pOutputNavigation) return false;
    m_pOutputNavigation->CopyFrom(*master->m_pNavigation);
    CNavigation& nav = *m_pOutputNavigation;
    if (!imageJob->bySize) {
        nav.divisor = imageJob->subSample;
    } else {
        // Corners and display size are measured at divisor 1, in unreduced pixels, before the real
        // divisor replaces it.
        nav.divisor = 1.0;
        double extent = 0;
        int a[2] = {0, 0}, b[2] = {0, 0};
        const bool corners = !imageJob->entireProduct;
        if (corners) {
            nav.NativeToDisplayInt(imageJob->areaLeft, imageJob->areaTop, a);
            nav.NativeToDisplayInt(imageJob->areaRight, imageJob->areaBottom, b);
        }
        // One side alone sets the scale for both axes: an area 1000 wide with Width 250 gives
        // divisor 4, whatever Height says. A width of 0 or less counts as 1, which avoids a
        // division by zero.
        if (imageJob->sizeToWidth) {
            extent = corners ? std::abs(double(b[0]) - a[0]) : nav.GetDisplayWidth();
            nav.divisor = extent / std::max(1, imageJob->width);
        } else {
            extent = corners ? std::abs(double(b[1]) - a[1]) : nav.GetDisplayHeight();
            nav.divisor = extent / std::max(1, imageJob->height);
        }
    }
    return true;
}

bool CImageOutput::InitialiseProductState(int productIndex, CImageOutputProductState* state) {
    if (!state) return false;
    CAvailableDataProduct* product = GetSelectedProduct(productIndex);
    if (!product) return Refuse(StrFormat("plane %d names no product of the set", productIndex + 1));
    state->Reset();
    state->calibration = nullptr;
    state->productIndex = productIndex;
    if (!product->m_pNavigation) return Refuse("product \"" + product->m_strName + "\" has no navigation");
    state->product = product;
    state->productNavigation = product->m_pNavigation.get();
    state->lineOrderReversed = state->productNavigation->IsLineReversed();
    // A line-reversed product is walked from its last segment to its first: segments 1 to 8 are
    // visited as 8, 7 and so on down to 1.
    if (!state->lineOrderReversed) {
        state->startSegment = product->m_nFirstSegment;
        state->endSegment = product->m_nLastSegment;
        state->step = 1;
    } else {
        state->startSegment = product->m_nLastSegment;
        state->endSegment = product->m_nFirstSegment;
        state->step = -1;
    }
    state->currentSegment = state->startSegment;
    // Makes the first AdvanceLine look for a segment at once; no data is loaded here.
    state->needNextSegment = true;
    return true;
}

bool CImageOutput::InitialiseFirstProductState(CImageOutputProductState* state) {
    if (!state) return false;
    m_nProductCounter = 0;
    return InitialiseProductState(m_nProductCounter, state);
}

bool CImageOutput::InitialiseNextProductState(CImageOutputProductState* state) {
    if (!state) return false;
    // The counter moves on even when initialising fails, so a further call tries the following
    // product.
    return InitialiseProductState(++m_nProductCounter, state);
}

bool CImageOutput::WithinWalk(const CImageOutputProductState* state) const {
    // Both end segments belong to the walk; a currentSegment one step beyond endSegment means it
    // is finished.
    return state->step > 0 ? state->currentSegment <= state->endSegment : state->currentSegment >= state->endSegment;
}

bool CImageOutput::HasPassedSegment(const CImageOutputProductState* state) const {
    return state->lineOrderReversed ? state->position[1] > state->segmentLastLine
                                    : state->position[1] < state->segmentLastLine;
}

bool CImageOutput::LocateInSegment(CImageOutputProductState* state, const CNavigation* nav) {
    // The output navigation is a clone of the master's, so the master's own pixel needs no
    // conversion; for another product ConvertPixelTo finds the matching pixel.
    if (state->productIndex == m_nMasterIndex) {
        state->position[0] = m_masterPosition[0];
        state->position[1] = m_masterPosition[1];
        return true;
    }
    return m_pOutputNavigation->ConvertPixelTo(m_masterPosition[0], m_masterPosition[1], nav, state->position);
}

// The calibration, the walk's position and the segment's line range stay, so the walk can go on
// after a drop.
void CImageOutput::DropSegment(CImageOutputProductState* state) {
    state->segmentNavigation = nullptr;
    state->segment = nullptr;
    state->file = nullptr;
    state->data.clear();
    state->data.shrink_to_fit();
    state->dataSize = 0;
    state->validDataBits = 0;
}

bool CImageOutput::AdvanceLine(CImageOutputProductState* state) {
    if (!state) return false;
    // Settled before the walk, because the loop below may skip the start segment and change
    // currentSegment; the calibration is still prepared from whichever segment this call ends on.
    const bool prepare = !state->calibration && state->currentSegment == state->startSegment;
    if (!m_pOutputNavigation || !WithinWalk(state)) return false;
    // Column 0 stands for the whole line when a segment is chosen.
    if (!m_pOutputNavigation->DisplayToNative(0, m_nCurrentLine, m_masterPosition)) return false;
    if (state->segmentNavigation) {
        LocateInSegment(state, state->segmentNavigation);
        if (HasPassedSegment(state)) {
            state->needNextSegment = true;
            state->currentSegment += state->step;
        }
    }
    bool result = true;
    if (state->needNextSegment) {
        DropSegment(state);
        result = false;
        // A continue passes through the loop's step, which drops whatever the rejected segment
        // loaded and moves on; break skips that step, so currentSegment stays on the loaded
        // segment. If segments 1 and 2 have no file, 3 is tried within the same call.
        for (; WithinWalk(state); state->currentSegment += state->step, DropSegment(state)) {
            CAvailableDataSegment* segment = GetSelectedSegment(state->productIndex, state->currentSegment);
            CAcquiredFile* file = GetSegmentFile(segment);
            if (!segment || !segment->m_pNavigation || !file) continue;
            const CNavigation* nav = segment->m_pNavigation.get();
            if (!nav->GetLineRange(&state->segmentFirstLine, &state->segmentLastLine)) continue;
            if (!LocateInSegment(state, nav) || HasPassedSegment(state)) continue;
            if (!LoadSegmentData(state, file, nav)) continue;
            // The mask belongs to the output, not to the state, so it is that of the segment
            // loaded last, whichever product it came from.
            m_nValueMask = state->reader.GetMask();
            state->segment = segment;
            state->file = file;
            state->segmentNavigation = nav;
            result = true;
            break;
        }
    }
    // Cleared even when nothing was found: currentSegment is then beyond endSegment, and later
    // calls return false at the WithinWalk test.
    state->needNextSegment = false;
    // The result is not used: without a calibration the line still succeeds and state->calibration
    // stays null.
    if (result && prepare) PrepareProductState(state);
    return result;
}

bool CImageOutput::LoadSegmentData(CImageOutputProductState* state, CAcquiredFile* file, const CNavigation*) {
    state->bitsPerPixel = file->GetBitsPerPixel("", true);
    state->significantBits = file->GetSignificantBits("", true);
    state->byteSwap = file->GetByteOrder(true) == 1;
    state->invert = file->IsThermalChannel("", true);
    // A file whose pixel sizes this reader cannot take is skipped like an unreadable one.
    if (!state->reader.Prepare(state->bitsPerPixel, state->significantBits, m_nOutputBits, state->byteSwap,
                               state->invert))
        return false;
    uint64_t size = 0;
    if (!file->ReadData(state->data, size, 2, false)) return false;
    // Both sizes are cut to what is really in memory, since the reader relies on them as limits.
    // If the file announces 80000 bits but 9000 bytes arrive, validDataBits is 72000.
    state->dataSize = std::min<uint64_t>(size, state->data.size());
    state->validDataBits = std::min<uint64_t>(file->GetDataLengthBits(), 8 * state->dataSize);
    return true;
}

bool CImageOutput::ReadPixel(CImageOutputProductState* state, uint16_t* value) {
    if (!state || !value || !m_pOutputNavigation || !state->segmentNavigation || state->data.empty()) return false;
    // Computed anew for each pixel: AdvanceLine leaves the position of column 0 here, and calls
    // for other products' states overwrite it too.
    if (!m_pOutputNavigation->DisplayToNative(m_nCurrentColumn, m_nCurrentLine, m_masterPosition)) return false;
    if (!LocateInSegment(state, state->segmentNavigation)) return false;
    int64_t index = 0;
    // The index counts within this segment, which is why its own navigation is asked and not the
    // product's. A pixel it refuses gives false, as does a missing segment.
    if (!state->segmentNavigation->PixelToIndex(state->position[0], state->position[1], &index)) return false;
    return state->reader.Read(state->data.data(), state->dataSize, state->validDataBits, index, value);
}

bool CImageOutput::PrepareProductState(CImageOutputProductState* state) {
    if (!state) return false;
    if (!state->file) return false;
    // Held by the unique_ptr until it is initialised, so a failure on the way deletes it and
    // leaves the state without a calibration.
    std::unique_ptr<CCalibration> calibration(state->file->CreateCalibration(true));
    state->calibration = nullptr;
    if (!calibration || !calibration->InitialiseFromPlane(state->product, state->file, m_pTree)) return false;
    // The state's pointer is taken before release gives the object up to m_calibrations, filed
    // under the product's index. The state must not delete it.
    state->calibration = calibration.get();
    m_calibrations.SetAt(state->productIndex, calibration.release());
    return true;
}

}  // namespace halvarn
