/*
 * Puts together the xRIT exporters, one for each of four file formats, and enters their outputs in
 * the factories. An exporter's constructor pairs the xRIT source with the sink of its format, the
 * output's CreateExporter installs that exporter, and the settings take their format name from a
 * short-lived one. The type id joins the pieces: settings and output are registered under the same
 * constant.
 */
#include "outputs/export/mission_projected_outputs.h"

#include <new>

#include "outputs/export/envi_sink.h"
#include "outputs/export/erdas_sink.h"
#include "outputs/export/geotiff_sink.h"
#include "outputs/export/mtg_fci_projected_outputs.h"
#include "outputs/export/pcidsk_sink.h"
#include "outputs/export/segmented_source.h"

namespace halvarn {

// Source and sink are handed over as unique_ptr, so their ownership moves out of this constructor.
// With nothrow, a failed allocation passes on a null pointer instead of throwing.
CXRITPCIExporter::CXRITPCIExporter(const std::string& workFolder) : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CXRITProjectedExporterSource>(new (std::nothrow) CXRITProjectedExporterSource));
    SetSink(std::unique_ptr<CPCIProjectedExporterSink>(new (std::nothrow) CPCIProjectedExporterSink));
}

bool CXRITPCIOutput::CreateExporter() {
    // The base call runs first and its result is not used; the reset below then replaces any
    // exporter that m_pExporter held. The return value reports only whether the new exporter
    // object was allocated.
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CXRITPCIExporter(""));
    return m_pExporter != nullptr;
}

// A temporary exporter is built just to ask for its format name, so the name is not repeated here
// as text. It is destroyed once the base class has been initialised.
CXRITPCIOutputSettings::CXRITPCIOutputSettings()
    : CProjectedOutputSettings(CXRITPCIOutput::kOutputTypeId, CXRITPCIExporter("").GetFormatName()) {}

CXRITERDASExporter::CXRITERDASExporter(const std::string& workFolder) : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CXRITProjectedExporterSource>(new (std::nothrow) CXRITProjectedExporterSource));
    SetSink(std::unique_ptr<CERDASProjectedExporterSink>(new (std::nothrow) CERDASProjectedExporterSink));
}

bool CXRITERDASOutput::CreateExporter() {
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CXRITERDASExporter(""));
    return m_pExporter != nullptr;
}

CXRITERDASOutputSettings::CXRITERDASOutputSettings()
    : CProjectedOutputSettings(CXRITERDASOutput::kOutputTypeId, CXRITERDASExporter("").GetFormatName()) {}

CXRITENVIExporter::CXRITENVIExporter(const std::string& workFolder) : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CXRITProjectedExporterSource>(new (std::nothrow) CXRITProjectedExporterSource));
    SetSink(std::unique_ptr<CENVIProjectedExporterSink>(new (std::nothrow) CENVIProjectedExporterSink));
}

bool CXRITENVIOutput::CreateExporter() {
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CXRITENVIExporter(""));
    return m_pExporter != nullptr;
}

CXRITENVIOutputSettings::CXRITENVIOutputSettings()
    : CProjectedOutputSettings(CXRITENVIOutput::kOutputTypeId, CXRITENVIExporter("").GetFormatName()) {}

CXRITGeoTIFFExporter::CXRITGeoTIFFExporter(const std::string& workFolder) : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CXRITProjectedExporterSource>(new (std::nothrow) CXRITProjectedExporterSource));
    SetSink(std::unique_ptr<CGeoTIFFProjectedExporterSink>(new (std::nothrow) CGeoTIFFProjectedExporterSink));
}

bool CXRITGeoTIFFOutput::CreateExporter() {
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CXRITGeoTIFFExporter(""));
    return m_pExporter != nullptr;
}

CXRITGeoTIFFOutputSettings::CXRITGeoTIFFOutputSettings()
    : CProjectedOutputSettings(CXRITGeoTIFFOutput::kOutputTypeId, CXRITGeoTIFFExporter("").GetFormatName()) {}

// Each format needs two entries under one id: a settings factory without arguments and an output
// factory that takes the layer.
void RegisterProjectedOutputs() {
    RegisterDataOutputSettings({CXRITPCIOutput::kOutputTypeId}, [] { return new CXRITPCIOutputSettings; });
    RegisterDataOutput({CXRITPCIOutput::kOutputTypeId}, [](CLayer* layer) { return new CXRITPCIOutput(layer); });
    RegisterDataOutputSettings({CXRITERDASOutput::kOutputTypeId}, [] { return new CXRITERDASOutputSettings; });
    RegisterDataOutput({CXRITERDASOutput::kOutputTypeId}, [](CLayer* layer) { return new CXRITERDASOutput(layer); });
    RegisterDataOutputSettings({CXRITENVIOutput::kOutputTypeId}, [] { return new CXRITENVIOutputSettings; });
    RegisterDataOutput({CXRITENVIOutput::kOutputTypeId}, [](CLayer* layer) { return new CXRITENVIOutput(layer); });
    RegisterDataOutputSettings({CXRITGeoTIFFOutput::kOutputTypeId}, [] { return new CXRITGeoTIFFOutputSettings; });
    RegisterDataOutput({CXRITGeoTIFFOutput::kOutputTypeId}, [](CLayer* layer) { return new CXRITGeoTIFFOutput(layer); });
    // The FCI entries are added from here, so one call covers both data families.
    RegisterMTGFCIProjectedOutputs();
}

}  // namespace halvarn
