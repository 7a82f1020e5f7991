/*
 * Fills a tiled image from an image output job, row by row from the top. SampleImageOutput sets
 * the output's current line, asks PlaneReadable about each plane, and passes WriteImageLine a list
 * in which an unreadable plane is null, so that a plane's position still tells its colour byte.
 * The line and column live in the shared output object and are set before ReadPixel is called, so
 * two samplings cannot use one output at the same time.
 */
#include "outputs/tolma_image_sampler.h"

#include <array>

#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {
namespace {

// Whether the state's plane can be read on the current line; logs a compressed segment.
bool PlaneReadable(CImageOutput& output, CImageOutputProductState* state) {
    // AdvanceLine has to run before the pointers are tested. NoteFirstRead later uses state->file
    // and state->product unchecked, relying on a true result from here.
    if (!output.AdvanceLine(state) || !state->product || !state->file) return false;
    if (state->file->IsCompressed(true)) {
        output.Log(StrFormat("!!! Segment %d of %s product uses an unsupported data format (%s)",
                             state->file->GetSegmentNumber(true), state->product->m_strName.c_str(),
                             state->file->GetCompressionName(false, false, true).c_str()));
        return false;
    }
    return true;
}

void NoteFirstRead(CImageOutputProductState* state, bool colour, TSampledImageFacts* facts) {
    // The first plane that can be read supplies the facts; calls for later planes and lines return
    // here.
    if (facts->anyRead) return;
    facts->anyRead = true;
    facts->spacecraftCode = state->file->GetSpacecraftCode(true);
    facts->dataType = state->file->GetDataType(true);
    facts->imageType = colour ? 5 : state->file->GetPlaneKind(state->product->m_strName, true);
}

}  // namespace

bool WriteImageLine(CImageOutput& output, const std::vector<CImageOutputProductState*>& planes, bool colour,
                    CTiledImage& image, int32_t y) {
    const int32_t width = image.GetWidth();
    image.BeginTileAccess();
    // The loop has no step of its own: x moves on by a whole tile at the bottom. With tiles 256
    // wide and an image 600 wide, x takes 0, 256 and 512.
    for (int32_t x = 0; x < width;) {
        CImageTile* tile = image.GetTile(image.GetTileIndex(x, y));
        if (!tile || !tile->IsCreated() || !tile->GetBitmap().IsCreated()) return false;
        uint8_t* row = tile->GetBitmap().Row(tile->ToTileRow(y));
        if (!row) return false;
        const int32_t first = tile->GetRect().left, w = tile->GetWidth();
        for (size_t plane = 0; plane < planes.size(); ++plane) {
            CImageOutputProductState* state = planes[plane];
            if (!state) continue;
            const bool oneBit = state->significantBits == 1;
            for (int32_t i = 0; i < w; ++i) {
                output.m_nCurrentColumn = first + i;
                uint16_t value = 0;
                // A pixel that cannot be read keeps the byte already in the tile.
                if (!output.ReadPixel(state, &value)) continue;
                if (colour) {
                    // Plane 0 goes to byte 2 of the pixel, plane 1 to byte 1, plane 2 to byte 0;
                    // for i = 3 and plane 0 that is row[14]. Byte 3 is not written.
                    row[i * 4 + 2 - static_cast<int>(plane)] = static_cast<uint8_t>(value);
                } else {
                    // One-bit data becomes 1 or 254, not 0 or 255. Other values keep their low 8
                    // bits.
                    row[i] = oneBit ? (value == 0 ? 1 : 254) : static_cast<uint8_t>(value);
                }
            }
        }
        x = first + w;
    }
    image.EndTileAccess(true, false);
    return true;
}

bool SampleImageOutput(CImageOutput& output, const std::vector<CImageOutputProductState*>& states, bool colour,
                       CTiledImage& image, TSampledImageFacts* facts) {
    TSampledImageFacts ignored;
    if (!facts) facts = &ignored;
    if (states.empty() || (colour && states.size() != 3)) return false;
    const int32_t height = image.GetHeight();
    std::vector<CImageOutputProductState*> read(states.size(), nullptr);
    for (int32_t y = 0; y < height; ++y) {
        output.m_nCurrentLine = y;
        output.m_nCurrentColumn = 0;
        bool any = false;
        for (size_t plane = 0; plane < states.size(); ++plane) {
            // PlaneReadable runs for each plane on each line, even when an earlier plane failed,
            // because it also advances that plane's state.
            read[plane] = PlaneReadable(output, states[plane]) ? states[plane] : nullptr;
            if (!read[plane]) continue;
            NoteFirstRead(states[plane], colour, facts);
            any = true;
        }
        if (any && !WriteImageLine(output, read, colour, image, y)) return false;
    }
    return true;
}

}  // namespace halvarn
