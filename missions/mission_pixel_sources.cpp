#include "missions/mission_pixel_sources.h"

#include <strings.h>

#include <memory>

#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/goes_abi_pixel_source.h"
#include "missions/goes_lrit_file.h"
#include "missions/msg_available_data.h"
#include "missions/msg_xrit_file.h"
#include "presentation/goes_lrit_available_data.h"
#include "presentation/xrit_pixel_source.h"
#include "session/compressed_data.h"

namespace halvarn {

namespace {

// An MSG annotation, the file's name: "H-000-MSG2__-..." (HRIT) or "L-000-..." (LRIT).
bool HasMSGName(CXRITFile& file) {
    const std::string& name = file.m_annotationHeader.text;
    return name.size() > 6 && (name[0] == 'H' || name[0] == 'L') && name[1] == '-' && name[5] == '-';
}

bool DecompressMSG(CXRITFile& xrit, std::vector<uint8_t>* data, std::string* problem) {
    auto& file = static_cast<CMSGXRITFile&>(xrit);
    std::unique_ptr<CCompressedData> decoder;
    switch (file.m_segmentIdentification.recordLength ? file.m_segmentIdentification.dataFieldRepresentation : 0) {
    case 1: decoder = std::make_unique<CJPEGImage>(); break;
    case 2: decoder = std::make_unique<CT4Image>(); break;
    case 3: decoder = std::make_unique<CWaveletImage>(); break;
    default: return false;
    }
    if (!decoder->Decompress(&file)) {
        *problem = decoder->GetName() + " decompression failed: " + decoder->GetError();
        return false;
    }
    data->assign(decoder->GetData(), decoder->GetData() + decoder->GetDataLength());
    return true;
}

// COMS and GK-2A image names: "IMG_FD_001_IR105_...", "IMG_ENH_01_IR1_...".
bool HasCOMSImageName(CXRITFile& file) {
    const std::string name = static_cast<CCOMSXRITFile&>(file).GetNameText();
    return strncasecmp(name.c_str(), "IMG_", 4) == 0;
}

bool HasNOAAProductHeader(CXRITFile& file) {
    TGOESProductHeader header;
    return static_cast<CGOESLRITFile&>(file).GetProductHeader(&header) &&
           std::string(header.agency, sizeof header.agency) == "NOAA";
}

}  // namespace

void RegisterMSGPixelSource() {
    RegisterPixelSource(CAcquiredFile::kMSGXRITFile,
                        XRITPixelSourceOpener({[] { return new CMSGXRITFile(); }, &HasMSGName,
                                               [] { return new CMSGXRITAvailableData(); }, &DecompressMSG}));
}

void RegisterCOMSPixelSource() {
    RegisterPixelSource(CAcquiredFile::kCOMSXRITFile,
                        XRITPixelSourceOpener({[] { return new CCOMSXRITFile(); }, &HasCOMSImageName,
                                               [] { return new CCOMSXRITAvailableData(); }, {}}));
}

void RegisterGOESPixelSources() {
    RegisterPixelSource(CAcquiredFile::kGOESLRITFile,
                        XRITPixelSourceOpener({[] { return new CGOESLRITFile(); }, &HasNOAAProductHeader,
                                               [] { return new CGOESLRITAvailableData(); }, {}}));
    RegisterPixelSource(CAcquiredFile::kEUMETCastSAFFile, ABILevel1bPixelSourceOpener());
}

}  // namespace halvarn
