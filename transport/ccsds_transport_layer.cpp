/*
 * Joins source packets into files, keeping one file state and one statistics row for each APID.
 * ProcessUnit drives the work: it selects the state and row of the packet's APID, fills a counter
 * gap, checks and decompresses the packet, then hands the data to StartFile or AppendToFile
 * according to the sequence flags. Those two write nothing in this class; StartFileData and
 * AppendFileData hold the writing for subclasses to call. The helpers all work on the current
 * state, m_pFileState, and on m_apidRow, a working copy that StoreRow puts back into the status
 * map, so both must be selected before a helper is called.
 */
#include "transport/ccsds_transport_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/file_helpers.h"
#include "platform/format.h"
#include "transport/acquired_file.h"
#include "transport/packet_decompressor.h"
#include "transport/source_packet.h"

namespace halvarn {

namespace {

// Empty until a file header has been accepted, so that messages do not show the ID of an earlier
// file.
std::string FileIdText(const CCCSDSTransportLayerAPIDStatus& row) {
    return row.m_bFileKnown ? StrFormat(", file ID=%hu", row.m_nFileID) : std::string();
}

// Opens path for appending without following a link; -1 on failure.
int OpenForAppend(const std::string& path) {
    // Without O_CREAT a file that has disappeared is an error, rather than being started again
    // from its middle.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
}

// write may take fewer bytes than it is offered, so the loop goes on from where it stopped, with
// at most 1 GiB per call. On false, part of the data may already be in the file.
bool WriteAll(int fd, const uint8_t* data, uint64_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size > (1u << 30) ? (1u << 30) : static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too; retrying it could loop forever.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// Both status objects must be of the CCSDS type, because WorkingCCSDSStatus casts to it without a
// check.
CCCSDSTransportLayer::CCCSDSTransportLayer(const std::string& workingFolder) : CTransportLayer(workingFolder) {
    m_pSharedStatus = std::make_unique<CCCSDSTransportLayerStatus>();
    m_pWorkingStatus = std::make_unique<CCCSDSTransportLayerStatus>();
}

CCCSDSTransportLayer::~CCCSDSTransportLayer() {
    // Comes before the states are deleted, since ProcessUnit works on them through raw pointers.
    StopWorker();
    CCCSDSTransportLayer::DiscardFileState();
}

CCCSDSTransportLayerStatus& CCCSDSTransportLayer::WorkingCCSDSStatus() {
    return static_cast<CCCSDSTransportLayerStatus&>(*m_pWorkingStatus);
}

void CCCSDSTransportLayer::ResetFileState() {
    CTransportLayer::ResetFileState();
    m_apidRow.Reset();
}

// ProcessUnit casts the result to CCCSDSTransportLayerFileStatus without a check, so an override
// must return that type or one derived from it. Running out of memory gives nullptr.
CTransportLayerFileStatus* CCCSDSTransportLayer::CreateFileStatus() {
    try {
        return new CCCSDSTransportLayerFileStatus();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// DeleteCurrentFile acts on m_pFileState, so each state is made current in turn before it is
// deleted. The state that was current at the start is remembered, to tell whether the map owned
// it.
void CCCSDSTransportLayer::DiscardFileState() {
    CTransportLayerFileStatus* current = m_pFileState;
    bool currentInMap = false;
    for (auto& [apid, state] : m_fileStates) {
        if (state == current) currentInMap = true;
        m_pFileState = state;
        DeleteCurrentFile();
        delete state;
    }
    // m_pFileState may still point to the last deleted state here. It has to be set anew before
    // the base class runs, or that state would be deleted twice.
    m_fileStates.clear();
    // A state made for a picked-up file is not in the map; the base deletes it.
    m_pFileState = currentInMap ? nullptr : current;
    CTransportLayer::DiscardFileState();
}

// Accepts every packet; a subclass whose packets carry error control overrides it.
bool CCCSDSTransportLayer::CheckPacket(CCPPDU*) { return true; }

// Only reports the result. ProcessUnit carries on with a failed packet and passes the result
// along; StartFileData then refuses to take a file header from it.
bool CCCSDSTransportLayer::VerifyPacket(CCPPDU* packet) {
    const bool ok = CheckPacket(packet);
    if (!ok) {
        uint16_t apid = 0, counter = 0;
        if (packet) {
            packet->GetAPID(&apid);
            packet->GetSequenceCounter(&counter);
        }
        Log(StrFormat("!!! Packet error check failed (APID=%hu%s, counter=%hu)", apid, FileIdText(m_apidRow).c_str(),
                      counter));
    }
    return ok;
}

bool CCCSDSTransportLayer::CreatePacketDecompressor(CPacketDecompressor** decompressor) {
    // No decompressor together with true means that packets are not compressed.
    if (decompressor) *decompressor = nullptr;
    return true;
}

// Until a file header is known, the general limit kMaxFileSize applies.
uint64_t CCCSDSTransportLayer::GetFileSizeBound() { return m_apidRow.m_bFileKnown ? m_apidRow.m_nSize : kMaxFileSize; }

bool CCCSDSTransportLayer::AppendBytes(const uint8_t* data, uint64_t size, uint64_t* lengthBefore) {
    CCCSDSTransportLayerFileStatus* state = CurrentState();
    if (!state || state->m_strPath.empty()) return false;
    const int fd = OpenForAppend(state->m_strPath);
    if (fd < 0) return false;
    bool ok = true;
    if (lengthBefore) {
        // A file opened with O_APPEND still starts at offset 0 and moves to the end only when
        // writing, so the length has to be asked for explicitly.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ok = end >= 0;
        *lengthBefore = ok ? static_cast<uint64_t>(end) : 0;
    }
    ok = ok && WriteAll(fd, data, size);
    // The close comes first so that it runs even after a failed write, and its own failure counts
    // as well.
    return ::close(fd) == 0 && ok;
}

// Returns true only when fill was written, and only then does ProcessUnit count it. fillBytes gets
// the planned amount even if the writing fails. There is no fill before the file object exists,
// that is, before the file's headers could be read.
bool CCCSDSTransportLayer::InsertFill(uint16_t lastCounter, uint16_t counter, uint64_t* fillBytes) {
    if (fillBytes) *fillBytes = 0;
    CCCSDSTransportLayerFileStatus* state = CurrentState();
    if (!state || !state->m_bInProgress || !state->m_pFile) return false;
    CPacketDecompressor* decompressor = nullptr;
    if (!CreatePacketDecompressor(&decompressor)) return false;
    // Counters have 14 bits and wrap from 16383 to 0, hence the mask. With last counter 16382 and
    // counter 1, the result is 2: packets 16383 and 0 are missing.
    uint64_t missing = static_cast<uint16_t>((counter - lastCounter - 1) & 0x3FFF);
    // A counter that steps back looks like a huge gap: after 10, a 9 gives 16382 missing packets.
    // The limit keeps the fill to 100 packets.
    if (missing > 100) missing = 100;
    // A lost packet is taken to be full-sized: the largest data field for uncompressed packets,
    // the expected output size for compressed ones.
    uint64_t perPacket = m_nMaxDataFieldSize;
    if (decompressor) {
        perPacket = decompressor->GetExpectedOutputSize();
        delete decompressor;
    }
    // Fill never takes a file past the size it may reach.
    if (perPacket) {
        const uint64_t bound = GetFileSizeBound();
        const uint64_t written = m_apidRow.m_nBytesReceived;
        const uint64_t room = bound > written ? bound - written : 0;
        // Only whole packets of fill are written. With 5 missing packets of 300 bytes and room for
        // 1000, 3 packets or 900 bytes go in.
        if (missing * perPacket > room) missing = room / perPacket;
    }
    const uint64_t total = missing * perPacket;
    if (fillBytes) *fillBytes = total;
    if (perPacket == 0 || missing == 0) return false;
    const std::string& path = state->m_strPath;
    const uint16_t apid = state->m_nAPID, fileId = state->m_nFileID;
    std::vector<uint8_t> block;
    try {
        // One packet of zeros is written repeatedly, so memory use does not grow with the gap.
        block.assign(perPacket, 0);
    } catch (const std::bad_alloc&) {
        Log(StrFormat("!!! Packet sequence error detected but out of memory while attempting to insert %llu bytes of "
                      "fill in \"%s\" (APID=%hu, file ID=%hu)",
                      static_cast<unsigned long long>(total), path.c_str(), apid, fileId));
        return false;
    }
    uint64_t at = 0;
    bool ok = true;
    const int fd = OpenForAppend(path);
    if (fd < 0) ok = false;
    if (ok) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ok = end >= 0;
        at = ok ? static_cast<uint64_t>(end) : 0;
        for (uint64_t i = 0; ok && i < missing; ++i) ok = WriteAll(fd, block.data(), block.size());
        ok = ::close(fd) == 0 && ok;
    }
    if (!ok) {
        Log(StrFormat("!!! Packet sequence error detected but could not insert %llu bytes of fill in \"%s\" (APID=%hu, "
                      "file ID=%hu)",
                      static_cast<unsigned long long>(total), path.c_str(), apid, fileId));
        return false;
    }
    Log(StrFormat("!!! Packet sequence error - inserted %llu bytes of fill at byte %llu of \"%s\" (APID=%hu, file "
                  "ID=%hu)",
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(at), path.c_str(), apid,
                  fileId));
    return true;
}

// Replaces the packet's buffer with header, decompressed data and trailer space, so later steps
// read the data field as if it had never been compressed. After a decompression error the data
// field is filled with zeros of the expected length, which keeps later data at its right place in
// the file.
bool CCCSDSTransportLayer::DecompressPacket(CCPPDU* packet) {
    CCCSDSTransportLayerFileStatus* state = CurrentState();
    if (!state || !packet) return false;
    uint16_t apid = 0, counter = 0;
    packet->GetAPID(&apid);
    packet->GetSequenceCounter(&counter);
    CPacketDecompressor* decompressor = nullptr;
    if (!CreatePacketDecompressor(&decompressor)) {
        Log(StrFormat("!!! Unrecognised packet compression type (APID=%d, file ID=%d, counter=%d)", int(apid),
                      int(state->m_nFileID), int(counter)));
        return false;
    }
    // An uncompressed packet counts as success and stays as it is.
    if (!decompressor) return true;
    std::unique_ptr<CPacketDecompressor> owner(decompressor);
    const bool ok = decompressor->DecompressPacket(packet);
    const uint64_t headerSize = packet->GetHeaderSize(), trailerSize = packet->GetTrailerSize();
    const uint8_t* output = nullptr;
    uint64_t outputLength = decompressor->GetExpectedOutputSize();
    if (ok) {
        decompressor->GetOutput(&output, &outputLength);
    } else {
        Log(StrFormat("!!! %s packet decompression error (%s, APID=%d, file ID=%d, counter=%d)",
                      decompressor->GetName().c_str(), decompressor->GetResultText().c_str(), int(apid),
                      int(state->m_nFileID), int(counter)));
    }
    // The trailer gets its space but not its bytes: a 6-byte header, 1000 bytes of output and a
    // 2-byte trailer give 1008 bytes, the last 2 zero. A check that reads the trailer must
    // therefore run before this.
    const uint64_t total = headerSize + outputLength + trailerSize;
    auto* buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(total), 1));
    if (buffer) {
        std::memcpy(buffer, packet->GetBuffer(), static_cast<size_t>(headerSize));
        if (output) std::memcpy(buffer + headerSize, output, static_cast<size_t>(outputLength));
        // The packet takes over the buffer when Attach succeeds, so it is freed here only when
        // Attach refuses it.
        if (!packet->Attach(buffer, total, true, true)) std::free(buffer);
    }
    return ok;
}

// Writes nothing and leaves success and complete unchanged. ProcessUnit ignores the return value
// and goes by those two flags, so an override has to set them.
bool CCCSDSTransportLayer::StartFile(CCPPDU* packet, bool, bool, bool, uint16_t, uint8_t, uint16_t, const uint8_t*,
                                     uint64_t*, bool* success, bool* complete) {
    return packet && success && complete;
}

// As with StartFile, an override reports through success and complete, not through the return
// value.
bool CCCSDSTransportLayer::AppendToFile(CCPPDU* packet, bool, bool, bool, uint16_t, uint8_t, uint16_t,
                                        const uint8_t*, uint64_t*, bool* success, bool* complete) {
    return packet && success && complete;
}

// Returns false only when there is no state or a pointer is missing; every other outcome is told
// through success and complete. On success, size has been reduced by the file header, and an
// unsegmented packet (flags 3) completes the file at once.
bool CCCSDSTransportLayer::StartFileData(uint8_t flags, bool checked, bool decompressed, bool secondaryHeader,
                                         uint16_t apid, const uint8_t* data, uint64_t* size, bool* success,
                                         bool* complete) {
    CCCSDSTransportLayerFileStatus* state = CurrentState();
    if (!state || !size || !success || !complete) return false;
    *success = false;
    *complete = false;
    // The previous packet was a first or continuation packet, so that file never got its last one.
    // It is ended with what it has before the new file takes over the state.
    if ((state->m_nLastSequenceFlags == 0 || state->m_nLastSequenceFlags == 1) && state->m_bInProgress) {
        Log(StrFormat("!!! Last segment of \"%s\" expected but not received (APID=%hu, file ID=%hu)",
                      state->m_strPath.c_str(), apid, state->m_nFileID));
        CompleteFile();
    }
    m_apidRow.ClearCounters();
    uint16_t fileId = 0;
    uint64_t bits = 0;
    bool header = false;
    // The header sets the file's ID and size limit, so it is read only from a packet that passed
    // its check and decompression.
    if (secondaryHeader && checked && decompressed && data) {
        // A field shorter than the header is passed with its real length. Subtracting kSize from
        // size further down relies on the getters failing in that case.
        const CTPPDU tp(data, *size < CTPPDU::kSize ? *size : CTPPDU::kSize, true);
        header = tp.GetFileCounter(&fileId) && tp.GetFileLength(&bits);
    }
    // Rounds bits up to whole bytes: 8001 bits give 1000 + 1 = 1001. Adding 7 before dividing
    // could overflow for a huge length.
    const uint64_t declared = bits / 8 + (bits % 8 ? 1 : 0);
    if (header && declared > kMaxFileSize) {
        Log(StrFormat("!!! File header announces %llu bytes, more than %llu - file will be discarded (APID=%hu, file "
                      "ID=%hu)",
                      static_cast<unsigned long long>(declared), static_cast<unsigned long long>(kMaxFileSize), apid,
                      fileId));
        // An excessive length is treated like a missing header, so the discard below covers both
        // cases.
        header = false;
    }
    if (!header) {
        // Makes ProcessUnit drop the continuation packets that follow, instead of reporting each
        // as an unexpected sequence flag.
        state->m_bDiscard = true;
        Log(StrFormat("!!! File header not available - file will be discarded (APID=%hu)", apid));
        return true;
    }
    data += CTPPDU::kSize;
    *size -= CTPPDU::kSize;
    // A packet with only the header starts no file. success stays false, so ProcessUnit abandons
    // the file.
    if (*size == 0) return true;
    m_apidRow.m_nFileID = fileId;
    m_apidRow.m_bFileKnown = true;
    m_apidRow.m_nSize = declared;
    state->m_nFileID = fileId;
    // Removes what is left of an earlier file while the state still holds its path; the path is
    // replaced below.
    DeleteCurrentFile();

    std::string pattern = GetWorkingFolder().empty() ? std::string("/tmp") : GetWorkingFolder();
    if (pattern.back() != '/') pattern += '/';
    pattern += "FALXXXXXX";
    // mkstemp writes the chosen name into its argument, so it needs a writable, zero-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    // A received file: readable as any file the user writes, not the temporary's 0600.
    if (fd >= 0) ::fchmod(fd, static_cast<mode_t>(NewFileMode()));
    if (fd < 0) {
        // fchmod runs only after mkstemp succeeded, so errno still holds the mkstemp error here.
        const int error = errno;
        state->m_bDiscard = true;
        Log(StrFormat("!!! Could not create temporary file in \"%s\" (error 0x%08X) - file will be discarded (APID=%hu, "
                      "file ID=%hu)",
                      GetWorkingFolder().c_str(), unsigned(error), apid, fileId));
        Alarm("A required temporary file could not be created.", 3);
        return true;
    }
    state->m_bInProgress = true;
    state->m_bDiscard = false;
    state->m_strPath = name.data();
    // Asked for only now, because the bound comes from the row's m_nSize and m_bFileKnown set
    // above.
    const uint64_t bound = GetFileSizeBound();
    if (*size > bound) {
        ::close(fd);
        EndOverlongFile(bound);
        return true;
    }
    const bool ok = WriteAll(fd, data, *size);
    if (::close(fd) != 0 || !ok) {
        // A partly written file is removed and its path cleared, so nothing is appended to it
        // later.
        std::remove(state->m_strPath.c_str());
        state->m_strPath.clear();
        state->m_bInProgress = false;
        return true;
    }
    *complete = flags == 3;
    *success = true;
    return true;
}

// success stays false when the packet would pass the bound or cannot be written, and ProcessUnit
// then abandons the file. The last packet (flags 2) completes it.
bool CCCSDSTransportLayer::AppendFileData(uint8_t flags, const uint8_t* data, uint64_t* size, bool* success,
                                          bool* complete) {
    if (!CurrentState() || !size || !success || !complete) return false;
    *success = false;
    *complete = false;
    const uint64_t bound = GetFileSizeBound();
    // Reaching the bound exactly is allowed. With a bound of 1000 and 900 bytes received, 100 more
    // are written, while 200 more end the file without any of them being written.
    if (m_apidRow.m_nBytesReceived + *size > bound) {
        EndOverlongFile(bound);
        return true;
    }
    if (!AppendBytes(data, *size)) return true;
    *complete = flags == 2;
    *success = true;
    return true;
}

// Needs a current state. The callers return with success still false, so the packet that ran over
// is not counted as received.
void CCCSDSTransportLayer::EndOverlongFile(uint64_t bound) {
    CCCSDSTransportLayerFileStatus* state = CurrentState();
    Log(StrFormat("!!! Data of \"%s\" runs past its announced %llu bytes - file ended (APID=%hu, file ID=%hu)",
                  state->m_strPath.c_str(), static_cast<unsigned long long>(bound), state->m_nAPID, state->m_nFileID));
    CompleteFile();
}

bool CCCSDSTransportLayer::AbandonFile() {
    CCCSDSTransportLayerFileStatus* state = CurrentState();
    if (!state) return false;
    DeleteCurrentFile();
    // From here on messages leave out the file ID, and GetFileSizeBound falls back to the general
    // limit.
    m_apidRow.m_bFileKnown = false;
    state->m_bInProgress = false;
    return true;
}

void CCCSDSTransportLayer::StoreRow() { WorkingCCSDSStatus().m_apids[m_apidRow.m_nAPID].CopyFrom(m_apidRow); }

// Returns true only when the packet's data was written and the file kept. complete is set only
// together with true. The packet's header fields are read before any state changes, so an
// unreadable packet leaves the statistics alone.
bool CCCSDSTransportLayer::ProcessUnit(CDataUnit* unit, bool* complete) {
    auto* packet = dynamic_cast<CCPPDU*>(unit);
    if (!packet || !complete) return false;
    *complete = false;
    bool secondaryHeader = false;
    uint16_t apid = 0, counter = 0;
    uint8_t flags = 0;
    uint64_t fieldSize = 0;
    if (!packet->GetSecondaryHeaderFlag(&secondaryHeader) || !packet->GetAPID(&apid) ||
        !packet->GetSequenceFlags(&flags) || !packet->GetSequenceCounter(&counter) ||
        !packet->GetDataFieldSize(&fieldSize, false))
        return false;

    // The old row can be overwritten without loss, because every return below this point stores it
    // first.
    if (m_apidRow.m_nAPID != apid) {
        auto& rows = WorkingCCSDSStatus().m_apids;
        auto it = rows.find(apid);
        if (it != rows.end()) {
            m_apidRow.CopyFrom(it->second);
        } else {
            m_apidRow.Reset();
            m_apidRow.m_nAPID = apid;
        }
    }

    bool existed = true;
    CCCSDSTransportLayerFileStatus* state = CurrentState();
    if (!state || state->m_nAPID != apid) {
        auto it = m_fileStates.find(apid);
        if (it != m_fileStates.end()) {
            state = it->second;
        } else {
            // A new state has no earlier counter to compare with, so the repeat and gap checks are
            // skipped.
            existed = false;
            state = static_cast<CCCSDSTransportLayerFileStatus*>(CreateFileStatus());
            if (state) {
                state->m_nSpacecraftID = packet->GetSpacecraftID();
                state->m_nAPID = apid;
                try {
                    m_fileStates.emplace(apid, state);
                } catch (const std::bad_alloc&) {
                    Log(StrFormat("!!! Could not record file status (APID=%hu)", apid));
                    // The map did not take the state, so nothing else would delete it. The null
                    // then also goes into m_pFileState.
                    delete state;
                    state = nullptr;
                }
            }
        }
        m_pFileState = state;
    }
    if (!state) {
        StoreRow();
        return false;
    }

    if (existed && state->m_nLastSequenceFlags != CCCSDSTransportLayerFileStatus::kNoFlags) {
        // A packet sent again (same counter) is dropped: it is no gap and brings no new data.
        if (counter == state->m_nLastSequenceCounter) {
            // Returns before the packet count, so a repeat shows up only as a duplicate.
            ++m_apidRow.m_nDuplicates;
            Log(StrFormat("!!! Repeated packet dropped (APID=%hu, counter=%hu)", apid, counter));
            StoreRow();
            return false;
        }
        if (state->IsCounterGap(counter)) {
            ++m_apidRow.m_nSequenceErrors;
            uint64_t fill = 0;
            // Fill counts as received bytes, so the size bound and the percentage include it. It
            // is written before this packet's data to keep the file in order.
            if (InsertFill(state->m_nLastSequenceCounter, counter, &fill)) m_apidRow.m_nBytesReceived += fill;
        }
    }

    // Must run on the packet as received, since DecompressPacket may replace the buffer without
    // keeping the trailer.
    const bool checked = VerifyPacket(packet);
    const bool decompressed = DecompressPacket(packet);

    bool written = false;
    uint8_t* field = nullptr;
    uint64_t size = 0;
    // Fetched only after decompression, which may have replaced the buffer that field points into.
    if (packet->GetDataField(&field, &size, false)) {
        // An oversized packet skips the sequence update below, so the next packet is compared with
        // the one before it.
        if (size > packet->GetMaxDataFieldSize(false)) {
            Log(StrFormat("!!! Oversized data field (%llu bytes, maximum %llu bytes) - packet discarded (APID=%hu, "
                          "counter=%hu)",
                          static_cast<unsigned long long>(size),
                          static_cast<unsigned long long>(packet->GetMaxDataFieldSize(false)), apid, counter));
            size = 0;
        } else {
            // The sequence flags are 1 for a first packet, 0 for a continuation, 2 for the last
            // and 3 for an unsegmented one.
            switch (flags) {
                case 1:
                case 3:
                    StartFile(packet, checked, decompressed, secondaryHeader, apid, flags, counter, field, &size,
                              &written, complete);
                    break;
                case 0:
                case 2:
                    if (state->m_bDiscard) {
                        Log(StrFormat("!!! Packet discarded (APID=%hu, counter=%hu)", apid, counter));
                    } else if (!state->m_bInProgress) {
                        Log(StrFormat("!!! Unexpected sequence flag (%d, expected %d or %d) - packet discarded "
                                      "(APID=%hu, counter=%hu)",
                                      int(flags), 1, 3, apid, counter));
                    } else if (state->m_nLastSequenceFlags == 0 || state->m_nLastSequenceFlags == 1) {
                        AppendToFile(packet, checked, decompressed, secondaryHeader, apid, flags, counter, field,
                                     &size, &written, complete);
                    } else if (state->m_nLastSequenceFlags == 2 || state->m_nLastSequenceFlags == 3) {
                        Log(StrFormat("!!! Unexpected sequence flag pattern (%d, %d) - packet discarded (APID=%hu, "
                                      "counter=%hu)",
                                      int(state->m_nLastSequenceFlags), int(flags), apid, counter));
                    }
                    break;
                default:
                    Log(StrFormat("!!! Invalid sequence flag (%d) - packet discarded (APID=%hu, counter=%hu)",
                                  int(flags), apid, counter));
                    break;
            }
            // Updated only after the switch, because StartFileData and the checks above need the
            // previous packet's flags. Packets discarded in the switch are recorded too, so they
            // do not appear as a gap later.
            state->m_nLastSequenceFlags = flags;
            state->m_nLastSequenceCounter = counter;
        }
    }

    // size no longer includes the file header that StartFileData took off.
    if (written) m_apidRow.m_nBytesReceived += size;
    // A completed file shows 100 whatever its byte count. Otherwise 250 of 1000 bytes give 25,
    // capped at 100, and an unknown size gives 0 instead of a division by zero.
    if (*complete && written)
        m_apidRow.m_dComplete = 100.0;
    else if (m_apidRow.m_nSize)
        m_apidRow.m_dComplete =
            std::min(100.0, 100.0 * double(m_apidRow.m_nBytesReceived) / double(m_apidRow.m_nSize));
    else
        m_apidRow.m_dComplete = 0.0;
    ++m_apidRow.m_nPackets;
    if (!checked) ++m_apidRow.m_nCRCErrors;
    if (!decompressed) ++m_apidRow.m_nDecompressionErrors;

    if (written) {
        if (!state->m_pFile) {
            // This is the member that takes the file state, not the factory function that takes a
            // class code.
            state->m_pFile = CreateAcquiredFile(state);
            if (!state->m_pFile) {
                Log(StrFormat("!!! Could not create file details object for \"%s\" - file discarded (APID=%hu, file "
                              "ID=%hu)",
                              state->m_strPath.c_str(), apid, state->m_nFileID));
                written = false;
            } else if (state->m_pFile->Open(state->m_strPath, false)) {
                state->m_pFile->SetDeleteOnClose(true);
                // Updates m_strPath along with the name, so that later packets are appended to the
                // renamed file.
                state->m_pFile->RenameToCanonicalName(&state->m_strPath);
            } else if (*complete) {
                Log(StrFormat("!!! Headers of \"%s\" missing or corrupt - file discarded (APID=%hu, file ID=%hu)",
                              state->m_strPath.c_str(), apid, state->m_nFileID));
                written = false;
            } else {
                // The headers may continue in later packets, so a failed Open is an error only on
                // the last one. Until then the object is dropped and made again after the next
                // written packet.
                delete state->m_pFile;
                state->m_pFile = nullptr;
            }
        } else {
            state->m_pFile->RenameToCanonicalName(&state->m_strPath);
        }
    }
    // A packet that brought no data into the file ends the file too; the packets after it are
    // dropped until a new first packet arrives.
    if (!written) {
        *complete = false;
        AbandonFile();
    }
    StoreRow();
    return written;
}

}  // namespace halvarn
