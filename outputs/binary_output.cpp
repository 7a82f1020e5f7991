/*
 * Writes received data out unchanged, by default joining the segments of the first selected
 * product into one file. Produce resolves the folder, builds the name, writes, renames to the
 * final extension and archives, in that order, because the extension may depend on the contents
 * and the archive must get the final name. The mission classes supply extensions by type code for
 * contents the base class doesn't recognise, and CMTGFCIBinaryOutput also copies the files of two
 * types one by one. m_data holds a segment only while it is being written.
 */
#include "outputs/binary_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "foundation/archive_folders.h"
#include "foundation/path_utils.h"
#include "outputs/output_files.h"
#include "platform/file_helpers.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

// --- Job and settings ---------------------------------------------------------------------------

void CBinaryOutputJob::DescribeValues(CSettingsValues& v) {
    CDataOutputJob::DescribeValues(v);
    v.Flag("File name append extension", appendExtension, true);
    v.Text("File extension", fileExtension, "");
}

// With appendExtension set the ending depends on the contents, so a placeholder is shown.
// Otherwise the fixed extension follows a dot, and an empty one adds nothing.
std::string CBinaryOutputJob::DescribePath() const {
    std::string text = CDataOutputJob::DescribePath();
    if (appendExtension) return text + ".(extension)";
    return fileExtension.empty() ? text : text + "." + fileExtension;
}

std::string CBinaryOutputJob::GetDescription() const {
    return CDataOutputJob::GetDescription() + "\r\n" + DescribePath() + "\r\n" + DescribeArchiving();
}

// Allocates a job with new and presets its path and archive options from the defaults in these
// settings.
CDataOutputJob* CBinaryOutputSettings::CreateJob() const {
    auto* job = new CBinaryOutputJob;
    job->path = defaultPath;
    job->archive.CopyFrom(defaultArchive);
    return job;
}

// --- The output ---------------------------------------------------------------------------------

void CBinaryOutput::Forget() {
    // clear alone would keep the capacity; shrink_to_fit asks for the segment's memory to be given
    // back.
    m_data.clear();
    m_data.shrink_to_fit();
}

void CBinaryOutput::Reset() {
    Forget();
    CDataOutput::Reset();
}

bool CBinaryOutput::FinishJob() {
    Forget();
    return CDataOutput::FinishJob();
}

// Needs a selected product, which Produce checks first. Returns false when the file can't be
// opened, written or closed; a segment that is absent or can't be read is skipped, and the next
// one follows without a gap. The extension is left untouched if no segment could be read.
bool CBinaryOutput::WriteSegments(const std::string& path, const CBinaryOutputJob& job, std::string* extension) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // A link planted under the output's name is not followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // From here the stream owns the descriptor. If fdopen fails nothing owns it, so it is closed
    // by hand.
    std::unique_ptr<std::FILE, Closer> out(::fdopen(fd, "wb"));
    if (!out) {
        ::close(fd);
        return false;
    }
    CAvailableDataProduct* product = GetSelectedProduct(0);
    bool chosen = false;
    for (int32_t number = product->m_nFirstSegment; number <= product->m_nLastSegment; ++number) {
        CAcquiredFile* file = GetSegmentFile(GetSelectedSegment(0, number));
        if (!file) continue;
        // Lets go of the previous segment before the next is read, so that the two needn't be in
        // memory together.
        Forget();
        uint64_t size = 0;
        if (!file->ReadData(m_data, size, 1, true)) continue;
        // The first readable segment decides for the whole file. A flag is used because an empty
        // extension is a valid choice too.
        if (!chosen) {
            *extension = job.appendExtension ? GetExtensionForContent(m_data.data(), size, false) : job.fileExtension;
            chosen = true;
        }
        if (size > 0 && std::fwrite(m_data.data(), 1, size, out.get()) != size) return false;
    }
    Forget();
    // Buffered data may reach the disk only now, so a full disk can first show up in this result.
    // release() keeps the Closer from closing the stream a second time.
    return std::fclose(out.release()) == 0;
}

bool CBinaryOutput::Produce(CDataOutputJob* baseJob) {
    if (!CDataOutput::Produce(baseJob)) return false;
    // A job of another kind gives null here and is refused before anything is written.
    const auto* job = dynamic_cast<const CBinaryOutputJob*>(baseJob);
    if (!job) return false;

    std::string folder;
    if (!ResolveJobFolder(*this, *job, *m_pSettings, &folder)) return false;
    CheckFreeSpace(folder, "");

    CDatedArchive archive = JobArchive(*job, *m_pSettings);

    // WriteSegments uses this product without testing it again.
    if (!GetSelectedProduct(0)) return false;
    const std::string name = BuildOutputName(true);
    if (name.empty()) return false;
    SetStatusText("Writing file");
    // Folder and name are joined as they stand, so the folder must already end in its separator.
    const std::string path = folder + name;

    std::string extension;
    if (!WriteSegments(path, *job, &extension)) {
        Log("!!! Failed to write \"" + path + "\"");
        return false;
    }
    Log("Written \"" + path + "\"" + NoteWritten(path));
    // Stopping here leaves the file under the name without its final extension, and not archived.
    if (!IsReady()) return false;

    std::string finalPath = path;
    if (!extension.empty()) {
        std::string stem;
        RemoveFileExtension(path, stem);
        finalPath = stem + "." + extension;
        std::error_code ec;
        // A file left from an earlier run makes way for the new one. The comparison matters: when
        // the built name already has the right extension, both paths are the file just written,
        // and removing it would lose the output.
        if (finalPath != path) std::filesystem::remove(finalPath, ec);
        if (finalPath != path && !MoveFilePath(path, finalPath, true)) {
            // A failed rename leaves nothing behind under the temporary name either.
            std::filesystem::remove(path, ec);
            Log("!!! Failed to rename \"" + path + "\" to \"" + finalPath + "\"");
            return false;
        }
        Log("Renamed \"" + path + "\" to \"" + finalPath + "\"");
    }

    if (archive.enabled) ArchiveOutputFile(*this, archive, finalPath, m_time, m_nArchiveTime, "Archiving file");
    return true;
}

// --- Mission kinds ------------------------------------------------------------------------------

std::string CXRITBinaryOutput::GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) {
    std::string extension = CBinaryOutput::GetExtensionForContent(bytes, length, lengthNotChecked);
    // The contents decide first; the type code is asked only when they give no extension.
    return extension.empty() ? ExtensionForType(m_nFileTypeCode) : extension;
}

// Codes shared by the XRIT missions; the derived classes add their own. An empty result means no
// rename, so the file keeps the name it was written under.
std::string CXRITBinaryOutput::ExtensionForType(int32_t code) const {
    switch (code) {
        case 0: return "image";
        case 1: return "gts";
        case 2: return "txt";
        case 3: return "ekm";
        default: return {};
    }
}

// The same code can differ by mission: 130 is "dcp" here, "dcs" in CGOESLRITBinaryOutput and
// "image" in CCOMSXRITBinaryOutput. Codes not listed go to the shared table, so 0 still gives
// "image".
std::string CMSGXRITBinaryOutput::ExtensionForType(int32_t code) const {
    switch (code) {
        case 128: return "prologue";
        case 129: return "epilogue";
        case 130: return "dcp";
        case 144: return "bin";
        default: return CXRITBinaryOutput::ExtensionForType(code);
    }
}

std::string CGOESLRITBinaryOutput::ExtensionForType(int32_t code) const {
    switch (code) {
        case 130: return "dcs";
        case 214: return "emwin";
        default: return CXRITBinaryOutput::ExtensionForType(code);
    }
}

std::string CCOMSXRITBinaryOutput::ExtensionForType(int32_t code) const {
    // Asking the shared table first gives the same result as asking it last, because its codes 0
    // to 3 don't overlap those below.
    std::string extension = CXRITBinaryOutput::ExtensionForType(code);
    if (!extension.empty()) return extension;
    switch (code) {
        case 128: return "cmdps";
        case 129: return "nwp";
        case 130:
        case 132: return "image";
        case 131: return "typhoon";
        default: return {};
    }
}

// Codes 128 and 129 are named as in CMSGXRITBinaryOutput, but 130 and 144 have no extension here.
std::string CElectroXRITBinaryOutput::ExtensionForType(int32_t code) const {
    std::string extension = CXRITBinaryOutput::ExtensionForType(code);
    if (!extension.empty()) return extension;
    switch (code) {
        case 128: return "prologue";
        case 129: return "epilogue";
        default: return {};
    }
}

std::string CEUMETCastSAFBinaryOutput::GetExtensionForContent(const uint8_t* bytes, uint64_t length,
                                                              bool lengthNotChecked) {
    std::string extension = CBinaryOutput::GetExtensionForContent(bytes, length, lengthNotChecked);
    if (!extension.empty()) return extension;
    static const char* const kByType[] = {"txt", "grb", "bufr", "hdf", "hrit", "xml", "nc"};
    // The type code is the index into the table, 1 giving "grb"; the range test must follow the
    // table's seven entries when one is added.
    return m_nFileTypeCode >= 0 && m_nFileTypeCode <= 6 ? kByType[m_nFileTypeCode] : std::string();
}

std::string CMTGFCIBinaryOutput::GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) {
    std::string extension = CBinaryOutput::GetExtensionForContent(bytes, length, lengthNotChecked);
    if (!extension.empty()) return extension;
    // Produce doesn't come here for codes 0 and 1, whose files are copied under their own names.
    switch (m_nFileTypeCode) {
        case 0: case 1: case 2: return "nc";
        case 3: return "bufr";
        case 4: return "grb";
        case 5: return "cap";
        default: return {};
    }
}

bool CMTGFCIBinaryOutput::Produce(CDataOutputJob* baseJob) {
    // The other types (BUFR, GRIB, CAP, plain netCDF) are one file a product, named by the rules.
    if (m_nFileTypeCode != 0 && m_nFileTypeCode != 1) return CBinaryOutput::Produce(baseJob);
    // Calls CDataOutput directly: going through CBinaryOutput::Produce would also write the joined
    // file.
    if (!CDataOutput::Produce(baseJob)) return false;
    const auto* job = dynamic_cast<const CBinaryOutputJob*>(baseJob);
    if (!job || m_selection.empty()) return false;

    std::string folder;
    if (!ResolveJobFolder(*this, *job, *m_pSettings, &folder)) return false;
    CheckFreeSpace(folder, "");
    CDatedArchive archive = JobArchive(*job, *m_pSettings);

    // Identifies the set being written. The line breaks keep neighbouring fields apart, so that a
    // service "A1" with type 2 can't look like "A" with type 12.
    const std::string set = m_strService + '\n' + std::to_string(m_nFileTypeCode) + '\n' + m_strSubType + '\n' +
                            std::to_string(m_time.GetTime());
    // m_written outlives the call, so a repeated call for the same set copies only files not yet
    // written. A new set starts with an empty list.
    if (set != m_strWrittenSet) {
        m_strWrittenSet = set;
        m_written.clear();
    }
    SetStatusText("Writing files");
    // Goes through all selected products, where the joined output takes only the first.
    for (const auto& [index, product] : m_selection) {
        if (!product) continue;
        for (int32_t number = product->m_nFirstSegment; number <= product->m_nLastSegment; ++number) {
            const CAcquiredFile* file = GetSegmentFile(GetSelectedSegment(index, number));
            if (!file || file->GetPath().empty()) continue;
            std::string name;
            GetFileName(file->GetPath(), name);
            if (name.empty()) continue;
            const std::string path = folder + name;
            if (!m_written.insert(path).second) continue;  // another channel of the same chunk
            if (!CopyFilePath(file->GetPath(), path)) {
                // The path was entered before the copy, so it is taken out again to let a later
                // call retry it. Files copied earlier stay listed and aren't repeated.
                m_written.erase(path);
                Log("!!! Failed to write \"" + path + "\"");
                return false;
            }
            Log("Written \"" + path + "\"" + NoteWritten(path));
            // Each file is archived right after its copy, so a later failure doesn't hold back
            // those already done.
            if (archive.enabled) ArchiveOutputFile(*this, archive, path, m_time, m_nArchiveTime, "Archiving file");
        }
    }
    return true;
}

std::string CMTGLIBinaryOutput::GetExtensionForContent(const uint8_t* bytes, uint64_t length, bool lengthNotChecked) {
    std::string extension = CBinaryOutput::GetExtensionForContent(bytes, length, lengthNotChecked);
    if (!extension.empty()) return extension;
    // Codes 0 to 2 are netCDF; any other code leaves the name without a new extension.
    return m_nFileTypeCode >= 0 && m_nFileTypeCode <= 2 ? "nc" : std::string();
}

void RegisterBinaryOutputs() {
    // Each number given an output below must have its settings here too; 4000 is registered for
    // settings only.
    RegisterDataOutputSettings({4000, 4010, 4011, 4012, 4014, 4015, 4020, 4030, 4040},
                               [] { return new CBinaryOutputSettings; });
    RegisterDataOutput({4010}, [](CLayer* layer) { return new CXRITBinaryOutput(layer); });
    RegisterDataOutput({4011}, [](CLayer* layer) { return new CMSGXRITBinaryOutput(layer); });
    RegisterDataOutput({4012}, [](CLayer* layer) { return new CGOESLRITBinaryOutput(layer); });
    RegisterDataOutput({4014}, [](CLayer* layer) { return new CCOMSXRITBinaryOutput(layer); });
    RegisterDataOutput({4015}, [](CLayer* layer) { return new CElectroXRITBinaryOutput(layer); });
    RegisterDataOutput({4020}, [](CLayer* layer) { return new CEUMETCastSAFBinaryOutput(layer); });
    RegisterDataOutput({4030}, [](CLayer* layer) { return new CMTGFCIBinaryOutput(layer); });
    RegisterDataOutput({4040}, [](CLayer* layer) { return new CMTGLIBinaryOutput(layer); });
}

}  // namespace halvarn
