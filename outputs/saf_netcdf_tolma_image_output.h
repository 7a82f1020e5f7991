#pragma once
// The Tolma image output of the "EUMETCast Other" ingester for GOES ABI level 1b radiance
// products (service code 2), which arrive as one netCDF file each: every plane reads its
// product's "Rad" grid row by row through the netCDF library, reduced from the file's
// "sensor_band_bit_depth" to 8 bits and inverted for thermal bands, and the files written and
// archived are those of the segmented Tolma output. A job over part of the product cuts the
// ABI fixed grid to its area.
//
// The program-wide netCDF lock is held from the first file opened in a production until the
// sampling ends (and released again by FinishJob and the destructor). A row that cannot be read
// leaves its line as created and logs the read error once per plane; a bit depth outside 1 to
// 16, or a row longer than the tree takes, leaves the plane as created.
#include <cstdint>
#include <string>

#include "foundation/netcdf_guard.h"
#include "outputs/abi_radiance_rows.h"
#include "outputs/segmented_tolma_image_output.h"

namespace halvarn {

class CEUMETCastSAFNetCDFImageOutputProductState : public CImageOutputProductState {
public:
    CEUMETCastSAFNetCDFImageOutputProductState();
    ~CEUMETCastSAFNetCDFImageOutputProductState() override;
    // The base reset; an open file is closed first (only while the netCDF lock is held).
    void Reset() override;
    // Closes the open file when the calling thread holds the netCDF lock.
    void CloseFile();

    CABIRadianceRows rows;  // the product's file while a plane reads it
    int shift = 0;          // right shift from the bit depth to the output bits
};

class CEUMETCastSAFNetCDFTolmaImageOutput : public CSegmentedTolmaImageOutput {
public:
    static constexpr int32_t kOutputTypeId = 1120;
    static constexpr int32_t kABILevel1b = 2;  // the product's service code

    explicit CEUMETCastSAFNetCDFTolmaImageOutput(CLayer* layer);
    ~CEUMETCastSAFNetCDFTolmaImageOutput() override;

    void Reset() override;
    // The Tolma preparation, then the GOES ABI fixed grid cut to the job's area.
    bool SetCurrentJob(CDataOutputJob* job) override;
    bool FinishJob() override;
    // Opens the state's product file for one plane (state must be a
    // CEUMETCastSAFNetCDFImageOutputProductState): "Rad", its bit depth and the row length.
    bool AdvanceLine(CImageOutputProductState* state) override;
    // The current output pixel from the row read last.
    bool ReadPixel(CImageOutputProductState* state, uint16_t* value) override;
    // Closes the state's file while the lock is held; false only for a null state.
    bool CloseProductFile(CImageOutputProductState* state);

protected:
    bool Sample(CTiledImage& image, CTolmaDocument& document) override;

private:
    // Reads the row of output line y into the state; false when it cannot be located or read
    // (a read error is logged once per plane through logged).
    bool ReadRow(CEUMETCastSAFNetCDFImageOutputProductState& state, int32_t y, bool* logged);

    CNetCDFLock m_lock;
};

class CEUMETCastSAFNetCDFTolmaImageOutputSettings : public CTolmaImageOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 1120;
    CEUMETCastSAFNetCDFTolmaImageOutputSettings() { SetKind(kOutputTypeId, "Tolma image", true); }
};

// Enters the output and its settings in the factories under 1120.
void RegisterEUMETCastSAFTolmaImageOutputs();

}  // namespace halvarn
