// The product previews of the available-data tree: names, the preview bitmap, blank
// previews, pictures, and saving. Runs on the presentation layer's worker only.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <thread>
#include <utility>

#include "foundation/netcdf_reader.h"
#include "foundation/path_utils.h"
#include "navigation/navigation.h"
#include "navigation/overlays.h"
#include "layers/layer.h"
#include "platform/descriptors.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// Tries for each read-back or write. The loops pause only between tries, so one that fails three
// times sleeps twice, 500 ms in all, on the calling thread.
constexpr int kAttempts = 3;
// Enough for every channel of an imager's repeat cycle drawn in turn.
constexpr size_t kKeptPreviews = 16;

// A file's size and modification time in nanoseconds; false when it cannot be read.
bool FileStamp(const std::string& path, uint64_t* size, int64_t* modifiedNs) {
    struct stat st{};
    // Anything but a regular file counts as unreadable, and on false neither output has been
    // touched.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    *modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}
constexpr auto kRetryPause = std::chrono::milliseconds(250);
const TRgbQuad kDarkGrey{32, 32, 32, 0};

// Joins name to folder (creating the folder); empty for an empty name.
std::string PreviewPath(const std::string& folder, const std::string& name) {
    // An empty name means the file has no preview of that kind. The empty path passes that on: the
    // savers write nothing for it.
    if (name.empty()) return {};
    std::string path;
    ResolveFolder(folder, name, &path, true);
    return path;
}

}  // namespace

// Must stay in step with CreatePreviewEncoder, which switches on the same codes: a case changed in
// one place only would give files whose extension does not match their contents. Unknown codes
// fall to BMP in both.
const char* CAvailableData::GetPreviewExtension(int32_t format) {
    switch (format) {
    case 1: return ".tif";
    case 2: return ".jpg";
    case 3: return ".png";
    default: return ".bmp";
    }
}

std::string CAvailableData::GetSafePreviewName(CAcquiredFile* file, const std::string& product, bool stamp) {
    if (!file) return {};
    std::string name = file->GetPreviewName(product, false, stamp, true);
    // Received annotation texts may hold separators or control characters.
    for (char& c : name) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would
        // otherwise be negative, pass the test for below 0x20 and be replaced. "A/B" becomes
        // "A_B".
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    // These two hold no separator, yet as path components they mean the folder itself and its
    // parent.
    if (name == "." || name == "..") name = "_";
    return name;
}

// Only images get the extension of the preview format; other files keep the bare preview name. An
// empty name stays empty, so that UpdatePreview stores no path for it.
std::string CAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) {
    if (!file) return {};
    std::string name = GetSafePreviewName(file, product ? product->m_strName : std::string(), stamp);
    if (!name.empty() && file->IsImage(true)) name += GetPreviewExtension(m_nPreviewFormat);
    return name;
}

// Empty for a file that is no image, which leaves the product without a navigation path, and
// SavePreview then skips the navigation.
std::string CAvailableData::GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) {
    if (!file || !file->IsImage(true)) return {};
    return GetSafePreviewName(file, product ? product->m_strName : std::string(), stamp) + ".nav";
}

// Empty for a file that is no image; DrawOverlays draws and writes nothing for an empty path.
std::string CAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) {
    if (!file || !file->IsImage(true)) return {};
    return GetSafePreviewName(file, product ? product->m_strName : std::string(), stamp) + ".nmf";
}

// The old bitmap goes first, so that two are not held at once. The new one has no pixels until
// something is decoded or created in it. A failed allocation gives false, not an exception.
bool CAvailableData::CreatePreviewBitmap() {
    DeletePreviewBitmap();
    m_pPreviewBitmap.reset(new (std::nothrow) CDibBitmap);
    return m_pPreviewBitmap != nullptr;
}

void CAvailableData::DeletePreviewBitmap() { m_pPreviewBitmap.reset(); }

void CAvailableData::Log(const std::string& line) const {
    if (GetLayer()) GetLayer()->Log(line);
}

// product may be null, but file must not be, as its type name goes into the log line. Clearing the
// paths keeps the product from naming files that no one writes.
bool CAvailableData::SkipUnsupportedPreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (product) {
        product->m_strPreviewImagePath.clear();
        product->m_strPreviewNavigationPath.clear();
        product->m_strPreviewOverlayPath.clear();
    }
    Log(StrFormat("Preview not updated (%s previews not supported)", file->GetTypeName(false, false, true).c_str()));
    return true;
}

bool CAvailableData::TakeKeptPreview(const std::string& path) {
    const auto it = std::find_if(m_keptPreviews.begin(), m_keptPreviews.end(),
                                 [&](const KeptPreview& kept) { return kept.path == path; });
    if (it == m_keptPreviews.end()) return false;
    // The entry leaves the list before its stamp is checked, so a stale bitmap is dropped for
    // good. A good one moves to the preview bitmap and comes back only through KeepPreview.
    KeptPreview kept = std::move(*it);
    m_keptPreviews.erase(it);
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    // Size and time must both equal what SavePreview noted; if the file is gone or differs, the
    // caller reads the picture from disk instead.
    if (!FileStamp(path, &size, &modifiedNs) || size != kept.size || modifiedNs != kept.modifiedNs) return false;
    m_pPreviewBitmap = std::move(kept.bitmap);
    return true;
}

void CAvailableData::KeepPreview(CAvailableDataProduct* product) {
    // The bitmap may be kept only if SavePreview wrote this very product's picture in the current
    // update. m_saved.path is the proof, and it is empty when nothing was saved or the stamp could
    // not be read.
    const bool saved = product && m_pPreviewBitmap && !m_saved.path.empty() &&
                       m_saved.path == product->m_strPreviewImagePath;
    // Copied before the mark is cleared. The size and time in m_saved stay, and go into the new
    // entry below.
    const std::string path = saved ? m_saved.path : std::string();
    m_saved.path.clear();
    if (!saved || product->IsComplete()) return;  // a complete product is drawn no more
    std::erase_if(m_keptPreviews, [&](const KeptPreview& kept) { return kept.path == path; });
    // New entries go to the back, so the front is the oldest: with 16 kept, a 17th pushes out the
    // first. Erasing the same path beforehand keeps one entry for each path.
    if (m_keptPreviews.size() >= kKeptPreviews) m_keptPreviews.erase(m_keptPreviews.begin());
    // Moving the bitmap out leaves m_pPreviewBitmap null, so the deletion that follows in
    // FinishPreviewUpdate does not touch the kept one.
    m_keptPreviews.push_back({path, m_saved.size, m_saved.modifiedNs, std::move(m_pPreviewBitmap)});
}

void CAvailableData::NotePreviewWriteFault(const std::string& path) {
    // errno is read before anything else can change it; callers must likewise come here straight
    // after the failed write.
    const int error = errno;
    if (!IsStorageFault(error)) return;
    // Two records with different lives: this mark fails the current update, while the error and
    // path below wait until TakePreviewStorageFault collects them.
    m_bPreviewFaultInUpdate = true;
    // The first fault stays until it is taken; later ones change neither the error nor the path.
    if (m_nPreviewStorageFault != 0) return;
    m_nPreviewStorageFault = error;
    m_strPreviewStorageFaultPath = path;
}

bool CAvailableData::TakePreviewStorageFault(int* error, std::string* path) {
    // This drops the current update's mark too, so call it after FinishPreviewUpdate, which needs
    // the mark to turn a refused write into a failure.
    m_bPreviewFaultInUpdate = false;
    *error = std::exchange(m_nPreviewStorageFault, 0);
    *path = std::exchange(m_strPreviewStorageFaultPath, std::string());
    return *error != 0;
}

bool CAvailableData::FinishPreviewUpdate(CAcquiredFile* file, CAvailableDataProduct* product, bool result) {
    // A preview that failed while the process can open no descriptor failed for that, whatever
    // step met it (the file's data may never have been read): the station's fault, as a refused
    // write is.
    if (!result && !m_bPreviewFaultInUpdate && ShortOfDescriptors()) {
        // NotePreviewWriteFault takes its error from errno, so it is set here by hand; EMFILE is
        // the system's code for too many open descriptors.
        errno = EMFILE;
        NotePreviewWriteFault(product && !product->m_strPreviewImagePath.empty()
                                  ? product->m_strPreviewImagePath
                                  : (file ? file->GetCanonicalName(false, true, true) : std::string()));
    }
    // A file the station's storage refused is no preview: its layer holds the file and files it
    // again, and the outage is said once, not for each preview.
    const bool refused = std::exchange(m_bPreviewFaultInUpdate, false);
    // This also catches a refused overlay file: ScalePreview ignores the result of DrawOverlays,
    // so the picture may have been made and result still be true.
    if (refused) result = false;
    // Must come before the two lines below, as it needs both the saved mark and the bitmap that
    // they discard.
    if (result) KeepPreview(product);
    m_saved.path.clear();
    DeletePreviewBitmap();
    if (refused) return result;
    if (!result && file && HasNetCDFReadFailure(file->GetCanonicalName(false, true, true))) return result;
    std::string line = StrFormat("%s preview", result ? "Updated" : "!!! Failed to update");
    if (product && !product->m_strPreviewImagePath.empty()) line += " \"" + product->m_strPreviewImagePath + "\"";
    Log(line);
    return result;
}

bool CAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* /*navigation*/, CAvailableDataProduct* product,
                                   int flag, int* carried) {
    // A true carried in by an overriding tree means the bitmap is already filled, so both the
    // read-back and the blank preview are skipped.
    bool result = carried && *carried;
    if (file && product) {
        if (m_pLayer) {
            m_pLayer->SetStatusText(StrFormat("Updating preview for %s: %s: %s: %s", product->m_strSourceName.c_str(),
                                              product->m_strTypeName.c_str(), product->m_strSubtypeName.c_str(),
                                              product->m_strName.c_str()));
        }
        // An empty path marks the product's first update: it gets its path here and a blank
        // preview below. Later updates find the path set and go on drawing on the picture they
        // saved.
        if (product->m_strPreviewImagePath.empty()) {
            product->m_strPreviewImagePath = PreviewPath(m_strFolder, GetPreviewImagePath(file, product, true));
        } else if (!result && file->IsImage(true) && CreatePreviewBitmap()) {
            // The bitmap this tree saved last, or the existing picture read back: a reader (the
            // page, an archive copy) may hold it for a moment.
            result = TakeKeptPreview(product->m_strPreviewImagePath);
            for (int attempt = 0; attempt < kAttempts && !result; ++attempt) {
                std::error_code missing;
                // A missing file will not appear by waiting, so the tries end at once and a blank
                // preview is started below.
                if (!std::filesystem::is_regular_file(product->m_strPreviewImagePath, missing)) break;
                try {
                    image_kit::DecodePictureFile(product->m_strPreviewImagePath, *m_pPreviewBitmap);
                    result = true;
                } catch (const CImageKitError&) {
                    // Decoding may fail while the file is briefly held, hence the pause. After the
                    // third failure result is still false and ScalePreview starts afresh.
                    if (attempt + 1 < kAttempts) std::this_thread::sleep_for(kRetryPause);
                }
            }
        }
        // Paths are set once and then kept, so every later segment goes to the same files. They
        // must be set before ScalePreview, whose DrawOverlays call writes to the overlay path.
        if (product->m_strPreviewNavigationPath.empty())
            product->m_strPreviewNavigationPath = PreviewPath(m_strFolder, GetPreviewNavigationPath(file, product, true));
        if (product->m_strPreviewOverlayPath.empty())
            product->m_strPreviewOverlayPath = PreviewPath(m_strFolder, GetPreviewOverlayPath(file, product, true));
        if (result) return true;
        // Reached only when there is no picture to go on with. Files without an image have nothing
        // to scale, so the caller's flag decides for them.
        result = file->IsImage(true) ? ScalePreview(file, product) : flag != 0;
        if (result) product->m_bOwnsPreviewFiles = 1;
    }
    if (!result) DeletePreviewBitmap();
    return result;
}

bool CAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    CNavigation* navigation = product ? product->m_pNavigation.get() : nullptr;
    if (!file || !navigation) {
        // Dropping the navigation makes CheckPreviewNavigation refuse later segments and
        // SavePreview write no navigation file.
        if (product) product->m_pNavigation.reset();
        DeletePreviewBitmap();
        return false;
    }
    const int width = navigation->GetDisplayWidth();
    const int height = navigation->GetDisplayHeight();
    // Shrinks only, never enlarges: 3200 by 2400 at a preview width of 800 gives factor 4 and 800
    // by 600, while an image 640 wide keeps factor 1. The inner max guards against dividing by a
    // width of zero.
    const double factor = std::max(1.0, static_cast<double>(width) / std::max(1, m_nPreviewWidth));
    // Must be set before DrawOverlays below, which draws through this navigation.
    navigation->divisor = factor;
    const int bits = file->GetBitsPerPixel(std::string(), true);
    if (!CreateBlankPreview(static_cast<int32_t>(width / factor), static_cast<int32_t>(height / factor), bits)) {
        product->m_pNavigation.reset();
        DeletePreviewBitmap();
        return false;
    }
    DrawOverlays(product);
    return true;
}

bool CAvailableData::CreateBlankPreview(int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (!CreatePreviewBitmap()) return false;
    try {
        // A 10-bit channel gives an 8-bit preview, a 24 or 32-bit one gives 24. The throw sends a
        // failed Create through the same clean-up as a failed Fill.
        if (!m_pPreviewBitmap->Create(width, height, bitsPerPixel <= 16 ? 8 : 24))
            throw CImageKitError("Cannot make a blank preview");
        image_kit::Fill(*m_pPreviewBitmap, kDarkGrey);
    } catch (const CImageKitError&) {
        DeletePreviewBitmap();
        return false;
    }
    return true;
}

bool CAvailableData::CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation,
                                            CAvailableDataProduct* product) {
    return file && navigation && product && m_pPreviewBitmap && product->m_pNavigation;
}

bool CAvailableData::DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) {
    // The class name in the call bypasses virtual dispatch: a derived tree's own
    // CheckPreviewNavigation is not run from here.
    return CAvailableData::CheckPreviewNavigation(file, navigation, product);
}

bool CAvailableData::DrawOverlays(CAvailableDataProduct* product) {
    if (!product || !m_pOverlays || !m_pOverlays->enabled) return false;
    // The navigation maps the image onto the preview (its divisor is set by ScalePreview):
    // one device unit per preview pixel. Written under a temporary name and renamed, not
    // flushed to disk: a working file like the preview, whose lasting copy is the archived one.
    std::vector<std::string> skipped;
    const std::string& path = product->m_strPreviewOverlayPath;
    const std::vector<uint8_t> bytes =
        path.empty() ? std::vector<uint8_t>{} : m_pOverlays->CreateMetafile(product->m_pNavigation.get(), 1, &skipped);
    const bool saved = !bytes.empty() && WriteFileReplacing(
                                             path, "nmf",
                                             [&bytes](std::FILE* out) {
                                                 return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
                                             },
                                             false);
    // Empty bytes mean there was nothing to write, which is no fault; only a failed write has an
    // errno worth noting.
    if (!saved && !bytes.empty()) NotePreviewWriteFault(path);
    for (const std::string& line : skipped) {
        // Compared by the whole text, so the same overlay skipped with a different message is
        // logged again.
        if (std::find(m_skippedOverlaysLogged.begin(), m_skippedOverlaysLogged.end(), line) !=
            m_skippedOverlaysLogged.end())
            continue;
        m_skippedOverlaysLogged.push_back(line);
        Log("!!! " + line);
    }
    return saved;
}

bool CAvailableData::PaintPreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || !CreatePreviewBitmap()) return false;
    std::vector<uint8_t> data;
    uint64_t size = 0;
    if (!file->ReadData(data, size, 1, false) || size == 0) {
        DeletePreviewBitmap();
        return false;
    }
    CDibBitmap& bitmap = *m_pPreviewBitmap;
    try {
        // The length is capped at the buffer's own size, so that a larger reported size cannot
        // make the decoder read past its end.
        image_kit::DecodePicture(data.data(), std::min<uint64_t>(size, data.size()), bitmap);
    } catch (const CImageKitError& error) {
        // A decoding error does not end the method: the size test below decides, so a picture of
        // which enough was decoded is still used.
        if (m_pLayer) m_pLayer->Log(StrFormat("!!! Preview picture not decoded: %s", error.what()));
    }
    // The kit keeps blue, green, red order in every bitmap: no relabelling of red and blue.
    if (bitmap.Width() <= 16 || bitmap.Height() <= 16 || bitmap.BitsPerPixel() <= 0) {
        DeletePreviewBitmap();
        return false;
    }
    const double factor = std::max(1.0, static_cast<double>(bitmap.Width()) / std::max(1, m_nPreviewWidth));
    // 1600 by 1200 at a preview width of 800 gives factor 2 and 800 by 600. Factor 1 leaves the
    // picture as decoded.
    if (factor != 1.0) {
        const auto width = static_cast<int32_t>(bitmap.Width() / factor);
        const auto height = static_cast<int32_t>(bitmap.Height() / factor);
        try {
            if (bitmap.BitsPerPixel() == 32) {
                image_kit::ResizeBilinear(bitmap, width, height);
            } else {
                const int bits = bitmap.BitsPerPixel();
                // A copy, because the last conversion overwrites bitmap while it still needs these
                // colours.
                const std::vector<TRgbQuad> palette = bitmap.ColourTable();
                CDibBitmap wide;
                // Bilinear resizing mixes neighbouring pixels, which means nothing for palette
                // indexes, so it is done on true colours at 32 bits.
                image_kit::ConvertBitmap(bitmap, wide, 32);
                image_kit::ResizeBilinear(wide, width, height);
                // Back to the original depth, except that 1 and 4-bit pictures come out at 8 bits,
                // with their own palette. Deeper ones take no palette.
                image_kit::ConvertBitmap(wide, bitmap, bits <= 8 ? 8 : bits,
                                         bits <= 8 ? &palette : nullptr);
            }
        } catch (const CImageKitError&) {
            DeletePreviewBitmap();
            return false;
        }
    }
    data = {};
    // Without a path the picture stays in the preview bitmap only, for the caller to use.
    if (!product->m_strPreviewImagePath.empty()) SavePreview(product);
    return true;
}

std::unique_ptr<image_kit::CPictureEncoder> CAvailableData::CreatePreviewEncoder() const {
    try {
        switch (m_nPreviewFormat) {
        case 1: return std::make_unique<image_kit::CTIFFEncoder>();
        case 2: {
            auto jpeg = std::make_unique<image_kit::CJPEGEncoder>();
            jpeg->quality = 75;
            // Default Huffman tables instead of ones computed for each picture: slightly larger
            // files, but no extra pass.
            jpeg->optimizeCoding = false;
            jpeg->smoothing = 0;
            jpeg->densityX = jpeg->densityY = 72;
            return jpeg;
        }
        case 3: {
            auto png = std::make_unique<image_kit::CPNGEncoder>();
            // Rewritten with every segment drawn: the fastest zlib level and one fixed filter.
            png->compressionLevel = 1;
            png->fastFilter = true;
            return png;
        }
        default: return std::make_unique<image_kit::CBMPEncoder>();
        }
    } catch (const std::bad_alloc&) {
        // Null makes SavePreview fail at once, without its tries.
        return nullptr;
    }
}

bool CAvailableData::SavePreview(CAvailableDataProduct* product) {
    if (!product) return false;
    // Stays true when there is neither a bitmap nor a navigation to write. The picture goes first,
    // and if it fails the navigation file is left as it was.
    bool result = true;
    if (m_pPreviewBitmap && m_pPreviewBitmap->IsCreated()) {
        const auto encoder = CreatePreviewEncoder();
        if (!encoder) return false;
        result = false;
        for (int attempt = 0; attempt < kAttempts && !result; ++attempt) {
            try {
                // Written aside and renamed into place, but not flushed to disk: a working file,
                // written again with every segment, whose lasting copy is the one archived
                // beside the data file.
                const std::vector<uint8_t> bytes = encoder->Encode(*m_pPreviewBitmap);
                if (!WriteFileReplacing(
                        product->m_strPreviewImagePath, "IMG",
                        [&bytes](std::FILE* out) { return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(); },
                        false)) {
                    // The station's storage refused it: no try again will do better now.
                    if (IsStorageFault(errno)) {
                        NotePreviewWriteFault(product->m_strPreviewImagePath);
                        return false;
                    }
                    // Thrown only to reach the catch below, so that a failed write and a failed
                    // encoding share the same pause and next try.
                    throw CImageKitError("Cannot write picture \"" + product->m_strPreviewImagePath + "\"");
                }
                result = true;
                // Cleared before the stamp is read: if that fails, the path stays empty and
                // KeepPreview keeps no bitmap it could not check later.
                m_saved.path.clear();
                if (FileStamp(product->m_strPreviewImagePath, &m_saved.size, &m_saved.modifiedNs))
                    m_saved.path = product->m_strPreviewImagePath;
            } catch (const CImageKitError&) {
                if (attempt + 1 < kAttempts) std::this_thread::sleep_for(kRetryPause);
            }
        }
        if (!result) return false;
    }
    if (product->m_pNavigation && !product->m_strPreviewNavigationPath.empty()) {
        result = false;
        for (int attempt = 0; attempt < kAttempts && !result; ++attempt) {
            result = product->m_pNavigation->SaveToFile(product->m_strPreviewNavigationPath);
            // errno is looked at only after a failure, and a storage fault ends the tries, as it
            // does for the picture.
            if (!result && IsStorageFault(errno)) {
                NotePreviewWriteFault(product->m_strPreviewNavigationPath);
                break;
            }
            if (!result && attempt + 1 < kAttempts) std::this_thread::sleep_for(kRetryPause);
        }
    }
    return result;
}

bool CAvailableData::WriteTextPreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    std::string text;
    // ReadDataAsText comes last in the chain, so the file is not read when there is no path to
    // write to.
    if (!file || !product || product->m_strPreviewImagePath.empty() || !file->ReadDataAsText(text)) return false;
    std::string lines;
    // Leaves room for one added CR per 16 characters: 1600 characters reserve 1700. Text with
    // shorter lines just makes the string grow.
    lines.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Every CR is dropped and one is put before each LF, so "A\r\nB\n" becomes "A\r\nB\r\n"
        // with no CR doubled. A CR without an LF disappears.
        if (c == '\r') continue;
        if (c == '\n') lines += "\r\n";
        else lines += c;
    }
    const bool written = WriteFileReplacing(product->m_strPreviewImagePath, "TXT", [&](std::FILE* out) {
        return std::fwrite(lines.data(), 1, lines.size(), out) == lines.size();
    });
    if (!written) NotePreviewWriteFault(product->m_strPreviewImagePath);
    return written;
}

}  // namespace halvarn
