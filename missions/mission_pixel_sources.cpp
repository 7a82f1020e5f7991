/*
 * Tells the pixel source registry how to open the image files of each mission. For an xRIT class
 * the entry holds a maker for the file object, a test that accepts or refuses the file by its
 * annotation or header, a maker for the available-data tree and, where needed, a decompressor. The
 * tests and decompressors cast the file with static_cast, so they must be given an object of the
 * class their own entry makes.
 */
#include "missions/mission_pixel_sources.h"

#include <strings.h>

#include <memory>

#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/electro_xrit_classes.h"
#include "missions/electro_xrit_file.h"
#include "missions/goes_abi_pixel_source.h"
#include "missions/goes_lrit_file.h"
#include "missions/himawaricast_layers.h"
#include "missions/jma_xrit_file.h"
#include "missions/msg_available_data.h"
#include "missions/msg_xrit_file.h"
#include "presentation/goes_lrit_available_data.h"
#include "presentation/xrit_pixel_source.h"
#include "session/compressed_data.h"

namespace halvarn {

namespace {

// The MSG naming: "H-000-MSG2__-MSG2________-..." (HRIT) or "L-000-..." (LRIT).
bool HasMSGShapedName(const std::string& name) {
    // The length test comes first so that indices 0, 1 and 5 exist and the source name can start
    // at position 6.
    return name.size() > 6 && (name[0] == 'H' || name[0] == 'L') && name[1] == '-' && name[5] == '-';
}

// Electro-L files are named like MSG's, with a "GOMS" source ("H-000-GOMS2_-GOMS2_4_____-...").
bool HasElectroSource(const std::string& name) { return name.compare(6, 4, "GOMS") == 0; }

// An MSG annotation, the file's name, from any source but Electro-L's.
bool HasMSGName(CXRITFile& file) {
    const std::string& name = file.m_annotationHeader.text;
    // The order matters: compare(6, ...) throws std::out_of_range on a name shorter than six
    // characters, and the shape test stops such a name first.
    return HasMSGShapedName(name) && !HasElectroSource(name);
}

// Differs from HasMSGName only in the source, so no name is accepted by both.
bool HasElectroName(CXRITFile& file) {
    const std::string& name = file.m_annotationHeader.text;
    return HasMSGShapedName(name) && HasElectroSource(name);
}

// The data field decompressed by the representation code both MSG and Electro-L segment
// identification records use: 1 JPEG, 2 T4, 3 wavelet; false with problem empty for 0.
bool DecompressByRepresentation(CXRITFile& file, int representation, std::vector<uint8_t>* data,
                                std::string* problem) {
    std::unique_ptr<CCompressedData> decoder;
    switch (representation) {
    case 1: decoder = std::make_unique<CJPEGImage>(); break;
    case 2: decoder = std::make_unique<CT4Image>(); break;
    case 3: decoder = std::make_unique<CWaveletImage>(); break;
    // Leaves problem alone, which lets the caller tell "nothing to decompress" from a failed
    // decompression, where a message is set.
    default: return false;
    }
    if (!decoder->Decompress(&file)) {
        *problem = decoder->GetName() + " decompression failed: " + decoder->GetError();
        return false;
    }
    // The bytes are copied because the decoder is destroyed on return.
    data->assign(decoder->GetData(), decoder->GetData() + decoder->GetDataLength());
    return true;
}

bool DecompressMSG(CXRITFile& xrit, std::vector<uint8_t>* data, std::string* problem) {
    const auto& record = static_cast<CMSGXRITFile&>(xrit).m_segmentIdentification;
    // Without a segment identification record the code counts as 0, so the result is false with no
    // problem reported.
    return DecompressByRepresentation(xrit, record.recordLength ? record.dataFieldRepresentation : 0, data, problem);
}

bool DecompressElectro(CXRITFile& xrit, std::vector<uint8_t>* data, std::string* problem) {
    TElectroXRITSegmentIdentification record;
    // A missing record ends like code 0: false, and problem stays empty.
    if (!static_cast<CElectroXRITFile&>(xrit).GetSegmentIdentification(&record)) return false;
    return DecompressByRepresentation(xrit, record.dataFieldRepresentation, data, problem);
}

// JMA annotations: "IMG_DK01B05_202009201110_010" (kind, product, data time, segment). The
// COMS/GK-2A names that also begin "IMG_" have no 12-digit time after the 11th character.
bool HasJMAName(CXRITFile& file) {
    const std::string& name = file.m_annotationHeader.text;
    // The length test protects the indexing here and in the loop, which reads up to character 23.
    // In "IMG_DK01B05_202009201110_010" both underscores fit, while "IMG_FD_001_IR105_..." has an
    // "I" at index 11 and is refused.
    if (name.size() < 24 || name[3] != '_' || name[11] != '_') return false;
    for (size_t k = 12; k < 24; ++k)
        if (name[k] < '0' || name[k] > '9') return false;
    return true;
}

// COMS and GK-2A image names: "IMG_FD_001_IR105_...", "IMG_ENH_01_IR1_...".
bool HasCOMSImageName(CXRITFile& file) {
    // Only the prefix is compared, in either case. A JMA image name would pass too, so this test
    // cannot tell the two missions apart by itself.
    const std::string name = static_cast<CCOMSXRITFile&>(file).GetNameText();
    return strncasecmp(name.c_str(), "IMG_", 4) == 0;
}

bool HasNOAAProductHeader(CXRITFile& file) {
    TGOESProductHeader header;
    // The agency field is turned into a string by its size, so it needs no terminating zero;
    // padding bytes, if present, would count in the comparison.
    return static_cast<CGOESLRITFile&>(file).GetProductHeader(&header) &&
           std::string(header.agency, sizeof header.agency) == "NOAA";
}

}  // namespace

void RegisterMSGPixelSource() {
    RegisterPixelSource(CAcquiredFile::kMSGXRITFile,
                        XRITPixelSourceOpener({[] { return new CMSGXRITFile(); }, &HasMSGName,
                                               [] { return new CMSGXRITAvailableData(); }, &DecompressMSG}));
}

// The empty last entry means that no decompressor is supplied, unlike for MSG and Electro-L.
void RegisterCOMSPixelSource() {
    RegisterPixelSource(CAcquiredFile::kCOMSXRITFile,
                        XRITPixelSourceOpener({[] { return new CCOMSXRITFile(); }, &HasCOMSImageName,
                                               [] { return new CCOMSXRITAvailableData(); }, {}}));
}

// Serves two file classes: GOES xRIT files must carry a NOAA product header, while ABI level 1b
// files have an opener of their own.
void RegisterGOESPixelSources() {
    RegisterPixelSource(CAcquiredFile::kGOESLRITFile,
                        XRITPixelSourceOpener({[] { return new CGOESLRITFile(); }, &HasNOAAProductHeader,
                                               [] { return new CGOESLRITAvailableData(); }, {}}));
    RegisterPixelSource(CAcquiredFile::kEUMETCastSAFFile, ABILevel1bPixelSourceOpener());
}

// Fixing the code to 41 makes FindChannel use the Himawari table, so "B05" resolves to band 5 at
// 1.6 um.
void RegisterJMAPixelSource() {
    // The files carry no spacecraft; the HimawariCast tree files them as HimawariCast's.
    RegisterPixelSource(CAcquiredFile::kJMAXRITFile,
                        XRITPixelSourceOpener({[] { return new CJMAXRITFile(CJMAXRITFile::kHimawariCast); }, &HasJMAName,
                                               [] { return new CHimawariCastXRITAvailableData(); }, {}}));
}

// Shares its decompression with MSG through DecompressByRepresentation; only the record that
// supplies the code differs.
void RegisterElectroPixelSource() {
    RegisterPixelSource(CAcquiredFile::kElectroXRITFile,
                        XRITPixelSourceOpener({[] { return new CElectroXRITFile(); }, &HasElectroName,
                                               [] { return new CElectroXRITAvailableData(); }, &DecompressElectro}));
}

}  // namespace halvarn
