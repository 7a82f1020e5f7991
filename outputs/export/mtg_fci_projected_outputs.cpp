/*
 * Supplies the FCI side of the projected outputs by combining one FCI source type with a PCIDSK,
 * ERDAS IMAGINE, ENVI or GeoTIFF sink. A registered factory makes the output for a layer, and that
 * output's CreateExporter installs the matching exporter. A second factory makes the settings,
 * which carry the same type id and the exporter's format name.
 */
#include "outputs/export/mtg_fci_projected_outputs.h"

#include <new>

#include "outputs/export/envi_sink.h"
#include "outputs/export/erdas_sink.h"
#include "outputs/export/geotiff_sink.h"
#include "outputs/export/mtg_fci_source.h"
#include "outputs/export/pcidsk_sink.h"

namespace halvarn {

// Each exporter gets a source and a sink of its own. When memory runs out, the setter receives a
// null pointer and no exception is thrown.
CMTGFCIPCIExporter::CMTGFCIPCIExporter(const std::string& workFolder) : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CMTGFCIProjectedExporterSource>(new (std::nothrow) CMTGFCIProjectedExporterSource));
    SetSink(std::unique_ptr<CPCIProjectedExporterSink>(new (std::nothrow) CPCIProjectedExporterSink));
}

// An exporter left by the base call or by an earlier call is let go by the reset, so keep no plain
// pointer to it across this call.
bool CMTGFCIPCIOutput::CreateExporter() {
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CMTGFCIPCIExporter(""));
    return m_pExporter != nullptr;
}

// The id is a compile-time constant, but the name needs an object: a whole exporter with its
// source and sink is made for it and destroyed at once.
CMTGFCIPCIOutputSettings::CMTGFCIPCIOutputSettings()
    : CProjectedOutputSettings(CMTGFCIPCIOutput::kOutputTypeId, CMTGFCIPCIExporter("").GetFormatName()) {}

// Only the sink type sets this apart from the PCIDSK exporter above.
CMTGFCIERDASExporter::CMTGFCIERDASExporter(const std::string& workFolder)
    : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CMTGFCIProjectedExporterSource>(new (std::nothrow) CMTGFCIProjectedExporterSource));
    SetSink(std::unique_ptr<CERDASProjectedExporterSink>(new (std::nothrow) CERDASProjectedExporterSink));
}

// The exporter type built here must be the one that names the settings under this id, or the
// settings would show another format than the one written.
bool CMTGFCIERDASOutput::CreateExporter() {
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CMTGFCIERDASExporter(""));
    return m_pExporter != nullptr;
}

CMTGFCIERDASOutputSettings::CMTGFCIERDASOutputSettings()
    : CProjectedOutputSettings(CMTGFCIERDASOutput::kOutputTypeId, CMTGFCIERDASExporter("").GetFormatName()) {}

CMTGFCIENVIExporter::CMTGFCIENVIExporter(const std::string& workFolder) : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CMTGFCIProjectedExporterSource>(new (std::nothrow) CMTGFCIProjectedExporterSource));
    SetSink(std::unique_ptr<CENVIProjectedExporterSink>(new (std::nothrow) CENVIProjectedExporterSink));
}

bool CMTGFCIENVIOutput::CreateExporter() {
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CMTGFCIENVIExporter(""));
    return m_pExporter != nullptr;
}

CMTGFCIENVIOutputSettings::CMTGFCIENVIOutputSettings()
    : CProjectedOutputSettings(CMTGFCIENVIOutput::kOutputTypeId, CMTGFCIENVIExporter("").GetFormatName()) {}

CMTGFCIGeoTIFFExporter::CMTGFCIGeoTIFFExporter(const std::string& workFolder)
    : CGeostationaryProjectedExporter(workFolder) {
    SetSource(std::unique_ptr<CMTGFCIProjectedExporterSource>(new (std::nothrow) CMTGFCIProjectedExporterSource));
    SetSink(std::unique_ptr<CGeoTIFFProjectedExporterSink>(new (std::nothrow) CGeoTIFFProjectedExporterSink));
}

bool CMTGFCIGeoTIFFOutput::CreateExporter() {
    CProjectedOutput::CreateExporter();
    m_pExporter.reset(new (std::nothrow) CMTGFCIGeoTIFFExporter(""));
    return m_pExporter != nullptr;
}

CMTGFCIGeoTIFFOutputSettings::CMTGFCIGeoTIFFOutputSettings()
    : CProjectedOutputSettings(CMTGFCIGeoTIFFOutput::kOutputTypeId, CMTGFCIGeoTIFFExporter("").GetFormatName()) {}

// Each id goes into both factories; a format entered in one alone would have settings without an
// output, or the reverse.
void RegisterMTGFCIProjectedOutputs() {
    RegisterDataOutputSettings({CMTGFCIPCIOutput::kOutputTypeId}, [] { return new CMTGFCIPCIOutputSettings; });
    RegisterDataOutput({CMTGFCIPCIOutput::kOutputTypeId}, [](CLayer* layer) { return new CMTGFCIPCIOutput(layer); });
    RegisterDataOutputSettings({CMTGFCIERDASOutput::kOutputTypeId}, [] { return new CMTGFCIERDASOutputSettings; });
    RegisterDataOutput({CMTGFCIERDASOutput::kOutputTypeId},
                       [](CLayer* layer) { return new CMTGFCIERDASOutput(layer); });
    RegisterDataOutputSettings({CMTGFCIENVIOutput::kOutputTypeId}, [] { return new CMTGFCIENVIOutputSettings; });
    RegisterDataOutput({CMTGFCIENVIOutput::kOutputTypeId}, [](CLayer* layer) { return new CMTGFCIENVIOutput(layer); });
    RegisterDataOutputSettings({CMTGFCIGeoTIFFOutput::kOutputTypeId}, [] { return new CMTGFCIGeoTIFFOutputSettings; });
    // The lambda captures nothing and gets its layer on each call, so one registration serves
    // different layers, with a new output each time.
    RegisterDataOutput({CMTGFCIGeoTIFFOutput::kOutputTypeId},
                       [](CLayer* layer) { return new CMTGFCIGeoTIFFOutput(layer); });
}

}  // namespace halvarn
