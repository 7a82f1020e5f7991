#pragma once
// The raw file output ("Raw file"): writes the data fields of a product's segments, unchanged
// and in segment order, to one file named by the job's rules, with an extension told by the
// content or fixed by the job, and archives it when asked. The xRIT and mission kinds only
// choose the extension from the file type when the content tells none.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CBinaryOutputJob : public CDataOutputJob {
public:
    CBinaryOutputJob() { CBinaryOutputJob::SetDefaults(); }

    std::string DescribePath() const override;
    std::string GetDescription() const override;

    bool appendExtension;       // the extension is chosen from the content
    std::string fileExtension;  // else this one, without the dot (empty: none)

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CBinaryOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 4000;
    CBinaryOutputSettings() { SetKind(kOutputTypeId, "Raw file", true); }
    // A job that starts from these settings' default path and archive.
    CDataOutputJob* CreateJob() const override;
};

class CBinaryOutput : public CDataOutput {
public:
    explicit CBinaryOutput(CLayer* layer) : CDataOutput(layer) {}

    void Reset() override;
    bool Produce(CDataOutputJob* job) override;
    bool FinishJob() override;

private:
    void Forget();
    // Writes the selected product's segments to path; extension gets the chosen extension.
    bool WriteSegments(const std::string& path, const CBinaryOutputJob& job, std::string* extension);

    std::vector<uint8_t> m_data;
};

// The generic xRIT raw output (4010): content first, then 0 "image", 1 "gts", 2 "txt", 3 "ekm".
class CXRITBinaryOutput : public CBinaryOutput {
public:
    explicit CXRITBinaryOutput(CLayer* layer) : CBinaryOutput(layer) { SetOutputTypeId(4010); }
    std::string GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) override;

protected:
    CXRITBinaryOutput(CLayer* layer, int32_t id) : CBinaryOutput(layer) { SetOutputTypeId(id); }
    // The extension of the set's data type when the content tells none.
    virtual std::string ExtensionForType(int32_t fileTypeCode) const;
};

class CMSGXRITBinaryOutput : public CXRITBinaryOutput {
public:
    explicit CMSGXRITBinaryOutput(CLayer* layer) : CXRITBinaryOutput(layer, 4011) {}

protected:
    std::string ExtensionForType(int32_t fileTypeCode) const override;
};

class CGOESLRITBinaryOutput : public CXRITBinaryOutput {
public:
    explicit CGOESLRITBinaryOutput(CLayer* layer) : CXRITBinaryOutput(layer, 4012) {}

protected:
    std::string ExtensionForType(int32_t fileTypeCode) const override;
};

// COMS and GK-2A (4014): the xRIT types, then 128 "cmdps", 129 "nwp", 130 and 132 "image",
// 131 "typhoon".
class CCOMSXRITBinaryOutput : public CXRITBinaryOutput {
public:
    explicit CCOMSXRITBinaryOutput(CLayer* layer) : CXRITBinaryOutput(layer, 4014) {}

protected:
    std::string ExtensionForType(int32_t fileTypeCode) const override;
};

// Electro-L (4015): the xRIT types, then 128 "prologue" and 129 "epilogue".
class CElectroXRITBinaryOutput : public CXRITBinaryOutput {
public:
    explicit CElectroXRITBinaryOutput(CLayer* layer) : CXRITBinaryOutput(layer, 4015) {}

protected:
    std::string ExtensionForType(int32_t fileTypeCode) const override;
};

// EUMETCast Other (4020): content first, then by the set's type 0 "txt", 1 "grb", 2 "bufr",
// 3 "hdf", 4 "hrit", 5 "xml", 6 "nc".
class CEUMETCastSAFBinaryOutput : public CBinaryOutput {
public:
    explicit CEUMETCastSAFBinaryOutput(CLayer* layer) : CBinaryOutput(layer) { SetOutputTypeId(4020); }
    std::string GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) override;
};

// MTG FCI (4030): every chunk file of a repeat cycle (body chunks and trailer) holds all
// channels of its part of the disc, so each received chunk of the set is copied as it came,
// under its own name, into the job's folder; once per set and folder, however many channel
// products the job (or several jobs) name. The other types are written as by the base.
class CMTGFCIBinaryOutput : public CBinaryOutput {
public:
    explicit CMTGFCIBinaryOutput(CLayer* layer) : CBinaryOutput(layer) { SetOutputTypeId(4030); }
    bool Produce(CDataOutputJob* job) override;
    std::string GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) override;

private:
    // The set the copies below belong to, and the paths written for it.
    std::string m_strWrittenSet;
    std::set<std::string> m_written;
};

class CMTGLIBinaryOutput : public CBinaryOutput {
public:
    explicit CMTGLIBinaryOutput(CLayer* layer) : CBinaryOutput(layer) { SetOutputTypeId(4040); }
    std::string GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) override;
};

// Enters the raw file outputs and their settings kind in the output factories.
void RegisterBinaryOutputs();

}  // namespace halvarn
