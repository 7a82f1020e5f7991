/*
 * Joins the segments of a selected product into one temporary picture file, decodes it and writes
 * the result as two image files and a document that names them, with an optional dated archive
 * copy. SetCurrentJob must come before Produce, because it takes the navigation copy that the
 * document later receives. Within Produce, FirstProduct sets the segment range, NextSegment loads
 * one segment at a time into a shared buffer, and JoinSegments drains that buffer to disk. The
 * images are put in place first, then the document, then leftovers of an earlier run are removed,
 * and archiving comes last. Finishing a job or resetting clears the cursor, the pointers and the
 * buffer for the next job.
 */
#include "outputs/tolma_chart_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "foundation/archive_folders.h"
#include "foundation/path_utils.h"
#include "foundation/time_ex.h"
#include "imaging/image_characteristics.h"
#include "imaging/tiled_image.h"
#include "navigation/navigation.h"
#include "outputs/tolma_document.h"
#include "platform/file_helpers.h"
#include "platform/image_kit/dib_bitmap.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// Loops because write may take only part of the buffer: of 10000 bytes it may accept 4096, and the
// next turn offers the remaining 5904. A call interrupted by a signal is repeated; a zero return
// counts as failure, which keeps the loop from spinning. A length of 0 succeeds without touching
// the descriptor.
bool WriteAll(int fd, const uint8_t* bytes, uint64_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

// The extension of a file name, dot included; empty when it has none.
std::string ExtensionOf(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    // A slash after the last dot means the dot belongs to a folder: "a.b/c" has no extension,
    // while "a/b.c" gives ".c".
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return {};
    return name.substr(dot);
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can be.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A name a stale file may carry: one plain file name in the output folder, never a path that
// leads elsewhere (the earlier document is read from disk and could name anything).
bool IsPlainFileName(const std::string& name) {
    // The embedded NUL is refused because system calls end a path there, so the name checked and
    // the name used would differ.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

// Turns a picture that can't be decoded, or one too large for memory, into a plain false, so that
// Produce can log it and still delete its temporary file. Other exception types pass through to
// the caller.
bool CTolmaChartOutput::DecodeChartPicture(const std::string& path, CTiledImage& image) {
    try {
        CDibBitmap picture;
        image_kit::DecodePictureFile(path, picture);
        return image.OpenBitmap(picture, nullptr);
    } catch (const CImageKitError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// --- Job and settings ---------------------------------------------------------------------------

std::string CTolmaChartOutputJob::GetDescription() const {
    return CDataOutputJob::GetDescription() + "\r\n" + DescribePath() + "\r\n" + DescribeArchiving();
}

// The job's path is described by the document's extension alone; the two images share its base
// name under extensions of their own.
std::string CTolmaChartOutputJob::DescribePath() const { return CDataOutputJob::DescribePath() + ".qzc"; }

// Gives a new job its own path and archive values, starting from the settings' defaults. Returns
// null when memory runs out instead of throwing, so the caller has to test the result.
CDataOutputJob* CTolmaChartOutputSettings::CreateJob() const {
    auto* job = new (std::nothrow) CTolmaChartOutputJob;
    if (!job) return nullptr;
    job->path = defaultPath;
    job->archive.CopyFrom(defaultArchive);
    return job;
}

// --- The output ---------------------------------------------------------------------------------

CTolmaChartOutput::~CTolmaChartOutput() { ResetChartState(false); }

// clear alone keeps the vector's capacity, so shrink_to_fit asks for the memory back between
// segments. The length is held apart from the vector and has to be zeroed with it.
void CTolmaChartOutput::FreeSegmentData() {
    m_segmentData.clear();
    m_segmentData.shrink_to_fit();
    m_segmentLength = 0;
}

// The product, segment and file pointers are only forgotten here, not deleted; the navigation copy
// and the buffer are this object's own. The destructor and FinishJob pass false since the base
// class does its own part after them; Reset passes true to include it.
void CTolmaChartOutput::ResetChartState(bool includeBase) {
    if (includeBase) ResetState();
    m_productIndex = -1;
    m_product = nullptr;
    m_nextSegment = 0;
    m_lastSegment = 0;
    m_segment = nullptr;
    m_file = nullptr;
    m_navigation.reset();
    FreeSegmentData();
}

void CTolmaChartOutput::Reset() { ResetChartState(true); }

bool CTolmaChartOutput::FinishJob() {
    ResetChartState(false);
    return CDataOutput::FinishJob();
}

// Needs at least one selected product and takes the navigation from the first. The old copy is
// dropped before cloning, so a failed clone leaves none behind. A product without navigation
// leaves m_navigation as it was, which makes the clearing in FinishJob and Reset matter.
bool CTolmaChartOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CDataOutput::SetCurrentJob(job)) return false;
    CAvailableDataProduct* product = GetSelectedProduct(0);
    if (!product) return false;
    if (product->m_pNavigation) {
        m_navigation.reset();
        std::unique_ptr<CNavigation> copy = CNavigation::Clone(product->m_pNavigation.get());
        if (!copy) return false;
        copy->CopyFrom(*product->m_pNavigation);
        m_navigation = std::move(copy);
    }
    return true;
}

// The base class is asked for the bare name so that the extension is added once, here. An empty
// name stays empty, even with the extension requested, so callers can test for it.
std::string CTolmaChartOutput::BuildOutputName(bool withExtension) {
    std::string name = CDataOutput::BuildOutputName(false);
    if (!name.empty() && withExtension) name += ".qzc";
    return name;
}

// Starts at -1 because NextProduct increments before it looks, which makes index 0 the first one
// tried.
bool CTolmaChartOutput::FirstProduct() {
    m_productIndex = -1;
    return NextProduct();
}

// Sets the segment range that NextSegment walks, both ends included. On false the range isn't
// renewed, so the caller must not go on to read segments.
bool CTolmaChartOutput::NextProduct() {
    ++m_productIndex;
    if (m_productIndex >= GetSelectionSize()) return false;
    m_product = GetSelectedProduct(m_productIndex);
    if (!m_product) return false;
    m_nextSegment = m_product->m_nFirstSegment;
    m_lastSegment = m_product->m_nLastSegment;
    return true;
}

// Skips a segment that is absent, has no file or can't be read, rather than ending the walk. With
// a range of 1 to 3 and segment 2 absent, the calls return true for 1, true for 3, then false.
// True means m_file and the buffer belong to the same segment.
bool CTolmaChartOutput::NextSegment() {
    while (m_product && m_nextSegment <= m_lastSegment) {
        FreeSegmentData();
        // The number advances before any check, so each continue moves on to the next segment
        // instead of retrying the same one forever.
        const int32_t number = m_nextSegment++;
        m_segment = GetSelectedSegment(m_productIndex, number);
        m_file = m_segment ? GetSegmentFile(m_segment) : nullptr;
        if (!m_file) continue;
        if (m_file->ReadData(m_segmentData, m_segmentLength, 1, true)) return true;
        FreeSegmentData();
    }
    return false;
}

// Appends the data of the readable segments to fd in number order. A false return has two causes:
// an unsupported format, logged here, and a failed write, left to the caller to log through
// writeFailed. That flag is only ever set to true, so the caller must start it at false. No
// readable segment at all still returns true with nothing written.
bool CTolmaChartOutput::JoinSegments(int fd, CTolmaDocument& document, bool* writeFailed) {
    bool first = true;
    while (NextSegment()) {
        if (!m_file->IsCompressed(true)) {
            Log("!!! Segment " + std::to_string(m_file->GetSegmentNumber(true)) + " of " + m_product->m_strName +
                " product uses an unsupported data format");
            return false;
        }
        // The document's codes come from the first segment that could be read, which is not
        // necessarily the lowest number of the range.
        if (first) {
            document.spacecraftCode = m_file->GetSpacecraftCode(true);
            document.dataType = m_file->GetDataType(true);
            document.imageType = m_file->GetPlaneKind(std::string(), true);
            first = false;
        }
        if (m_segmentLength > 0 && !WriteAll(fd, m_segmentData.data(), m_segmentLength)) {
            *writeFailed = true;
            return false;
        }
    }
    FreeSegmentData();
    return true;
}

// Saves under a temporary name in the destination folder and moves the file to its real name once
// it is complete and has its mode, so a failed save leaves an earlier image of that name alone.
// The folder must end with its separator, as the name is appended directly.
bool CTolmaChartOutput::WriteImage(CTiledImage& image, const std::string& folder, const std::string& name) {
    std::string temporary;
    if (!CreateTempFile(folder, kOwnTemporaryPrefix, temporary)) return false;
    std::error_code ec;
    const bool ok = image.SaveAs(temporary, nullptr) && ::chmod(temporary.c_str(), NewFileMode()) == 0 &&
                    MoveFilePath(temporary, folder + name, true);
    // The error code overload keeps a failed removal from throwing; the result reported is still
    // that of the write.
    if (!ok) std::filesystem::remove(temporary, ec);
    return ok;
}

// Returns true once both images and the document are in the output folder; a failed archive copy
// doesn't change that.
bool CTolmaChartOutput::Produce(CDataOutputJob* baseJob) {
    CTolmaDocument document;
    CTiledImage image(m_pTree ? m_pTree->GetFolder() : std::string());
    if (!CDataOutput::Produce(baseJob)) return false;
    const auto* job = dynamic_cast<const CTolmaChartOutputJob*>(baseJob);
    if (!job || !m_pSettings) return false;

    std::string folder;
    if (!ResolveFolder(job->useDefaultPath ? m_pSettings->defaultPath : job->path, "", &folder, true)) return false;
    CheckFreeSpace(folder, "");

    CDatedArchive archive(job->archive);
    // The job borrows the default archive's values but keeps its own on/off switch: with the
    // default disabled and the job's enabled, files are archived to the default's place.
    if (job->useDefaultArchive) {
        archive.CopyFrom(m_pSettings->defaultArchive);
        archive.enabled = job->archive.enabled;
    }

    const std::string baseName = BuildOutputName(false);
    if (baseName.empty()) return false;
    const std::string documentName = baseName + ".qzc";
    const std::string documentPath = folder + documentName;

    // An earlier document under the same name is read first, because the image names it holds tell
    // noteStale further down which files may be left over.
    if (document.Load(documentPath, true)) document.ClearImageContent();
    // Only the first selected product is joined, the same one SetCurrentJob took the navigation
    // from.
    if (!FirstProduct()) return false;

    SetStatusText("Creating chart");
    bool ok = false;
    std::string temporary;
    int fd = -1;
    // Made exclusively and written through the descriptor it was made with: no other file can
    // take its place between the two.
    if (!m_pTree || m_pTree->GetFolder().empty() || !CreateTempFile(m_pTree->GetFolder(), "ICO", temporary, &fd)) {
        Log("!!! Failed to create temporary file");
    } else {
        bool writeFailed = false;
        const bool joined = JoinSegments(fd, document, &writeFailed);
        // Closed whatever the join returned, so the descriptor doesn't leak, and the result is
        // checked because some file systems report a failed write only at close. Decoding opens
        // the file by name, after this.
        const bool closed = ::close(fd) == 0;
        if (joined && closed) {
            Log("Written raw data to temporary file \"" + temporary + "\"");
            ok = DecodeChartPicture(temporary, image);
            Log(ok ? "Created chart from temporary file \"" + temporary + "\""
                   : "!!! Failed to create chart from temporary file \"" + temporary + "\"");
        } else if (writeFailed || !closed) {
            // A join that stopped on an unsupported format is not reported here, as JoinSegments
            // has already logged it.
            Log("!!! Failed to write raw data to temporary file \"" + temporary + "\"");
        }
        std::error_code ec;
        // Runs on success and failure alike, so no raw data stays behind. remove also returns
        // false when the file was already gone, and that is logged as a failure too.
        if (std::filesystem::remove(temporary, ec))
            Log("Deleted temporary file \"" + temporary + "\"");
        else
            Log("!!! Failed to delete temporary file \"" + temporary + "\"");
    }
    FreeSegmentData();
    // So far only the temporary file has been written, so leaving here keeps the earlier images
    // and document as they were.
    if (!IsReady() || !ok) return false;

    std::vector<std::string> stale;
    // Notes the file an earlier run left under another extension. With base name "A", an old
    // "X.bmp" notes "A.bmp", while an old "X.QZD" checked against ".qzd" notes nothing. Only the
    // extension is taken from the old document; the rest is this run's base name.
    const auto noteStale = [&stale, &baseName](const std::string& oldName, const char* extension) {
        const std::string oldExtension = ExtensionOf(oldName);
        // A name without a readable extension names no image file of ours.
        if (oldExtension.empty() || SameIgnoringCase(oldExtension, extension)) return;
        const std::string name = baseName + oldExtension;
        if (IsPlainFileName(name)) stale.push_back(name);
    };

    SetStatusText("Writing data image");
    // Has to come before the next assignment, which overwrites the old name it reads; the view
    // image below follows the same order.
    noteStale(document.fileNames[CTolmaDocument::kDataImage], ".qzd");
    document.fileNames[CTolmaDocument::kDataImage] = baseName + ".qzd";
    const std::string dataPath = folder + document.fileNames[CTolmaDocument::kDataImage];
    if (!WriteImage(image, folder, document.fileNames[CTolmaDocument::kDataImage])) {
        Log("!!! Failed to write data image to \"" + dataPath + "\"");
        return false;
    }
    Log("Written data image to \"" + dataPath + "\"" + NoteWritten(dataPath));

    SetStatusText("Writing view image");
    noteStale(document.fileNames[CTolmaDocument::kViewImage], ".qzv");
    document.fileNames[CTolmaDocument::kViewImage] = baseName + ".qzv";
    const std::string viewPath = folder + document.fileNames[CTolmaDocument::kViewImage];
    // The view image is saved from the same decoded picture as the data image, so the picture
    // stays open until both are written.
    if (!WriteImage(image, folder, document.fileNames[CTolmaDocument::kViewImage])) {
        Log("!!! Failed to write view image to \"" + viewPath + "\"");
        return false;
    }
    Log("Written view image to \"" + viewPath + "\"" + NoteWritten(viewPath));
    image.Close();

    SetStatusText("Writing document");
    // Without a navigation copy the document's navigation and overlay flag stay as they are. The
    // document gets a clone of its own, since m_navigation is cleared when the job finishes.
    if (m_navigation) {
        document.navigation = CNavigation::Clone(m_navigation.get());
        if (document.navigation) document.navigation->CopyFrom(*m_navigation);
        document.overlaysFlag = 0;
    }
    TPlaneCharacteristics plane;
    plane.sourceIndex = -1;
    document.characteristics.AddPlane(&plane);
    document.dataTime = m_time.GetTime();
    document.timeZoneBias = static_cast<int32_t>(GetTimeZoneBias());
    if (!document.formText.empty() && IsPlainFileName(baseName + ".frm")) stale.push_back(baseName + ".frm");
    // Saved after both images, so the document never names an image that this run has yet to
    // write.
    if (!document.Save(documentPath, true)) {
        Log("!!! Failed to write document to \"" + documentPath + "\"");
        return false;
    }
    Log("Written document to \"" + documentPath + "\"" + NoteWritten(documentPath));
    // Leftovers go only after the new document is saved, because until then the one on disk may
    // still name them. A removal that fails is ignored.
    for (const std::string& name : stale) {
        std::error_code ec;
        // Only a plain file; a folder or a link planted under the name stays.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + name, ec)))
            std::filesystem::remove(folder + name, ec);
    }

    if (archive.enabled) ArchiveFiles(archive, document, dataPath, viewPath, documentPath);
    return true;
}

// Stops at the first failure, so a document is archived only when both of its images were. It
// changes the file names in the document object, which is why the local copy has to be saved
// before this call.
void CTolmaChartOutput::ArchiveFiles(CDatedArchive& archive, CTolmaDocument& document, const std::string& dataPath,
                                     const std::string& viewPath, const std::string& documentPath) {
    CheckFreeSpace(archive.path, "archive");
    archive.SetArchiveTime(m_nArchiveTime);
    // Returns nothing, so "return failed(...)" reports the local file and leaves ArchiveFiles in
    // one step.
    const auto failed = [this, &archive](const std::string& local) {
        Log("!!! Failed to archive \"" + local + "\" to \"" + archive.path + "\"");
        RaiseAlarm("Failed to archive \"" + local + "\" to \"" + archive.path + "\".", 2);
    };
    // Called after each Archive and before its result is tested, so the archive's own report is
    // logged even when the copy failed.
    const auto report = [this, &archive] {
        if (const std::string line = archive.TakeManagementReport(); !line.empty()) Log(line);
    };

    SetStatusText("Archiving data image");
    std::string archivedData;
    const bool dataOk = archive.Archive(dataPath, m_time, "", true, true, &archivedData);
    report();
    if (!dataOk) return failed(dataPath);
    // The archive may store a file under another name, so the document takes the name from the
    // path Archive gave back; the view image does the same.
    GetFileName(archivedData, document.fileNames[CTolmaDocument::kDataImage]);
    Log("Archived \"" + dataPath + "\" to \"" + archivedData + "\"");

    SetStatusText("Archiving view image");
    std::string archivedView;
    const bool viewOk = archive.Archive(viewPath, m_time, "", true, false, &archivedView);
    report();
    if (!viewOk) return failed(viewPath);
    GetFileName(archivedView, document.fileNames[CTolmaDocument::kViewImage]);
    Log("Archived \"" + viewPath + "\" to \"" + archivedView + "\"");

    SetStatusText("Archiving document");
    std::string stem;
    // The archived document takes its folder and stem from the archived view image: "D/A.qzv"
    // leads to "D/A.qzc".
    RemoveFileExtension(archivedView, stem);
    const std::string& localDocument = documentPath;
    const std::string archivedDocument = stem + ".qzc";
    // Saved anew rather than copied from the local file, whose contents name the local images
    // instead of the archived ones.
    if (!document.Save(archivedDocument, true)) return failed(localDocument);
    SetFileCreationTime(archivedDocument, m_time);
    Log("Archived \"" + localDocument + "\" to \"" + archivedDocument + "\"");
}

// Settings and output are entered separately, each under its own class's type id; the factories
// can make neither until this has run.
void RegisterTolmaChartOutputs() {
    RegisterDataOutputSettings({CTolmaChartOutputSettings::kOutputTypeId}, [] { return new CTolmaChartOutputSettings; });
    RegisterDataOutput({CTolmaChartOutput::kOutputTypeId}, [](CLayer* layer) { return new CTolmaChartOutput(layer); });
}

}  // namespace halvarn
