/*
 * Holds the data of one pass beside its base file and carries it through copying, clearing and
 * archiving. Lines arrive in lineMap_ in any order through SetLine; RebuildLineTable turns them
 * into the dense lineTable_, which CountMissingLines reads and Serialize stores. The map is
 * working data, neither copied nor stored, so the table must be rebuilt before either step.
 * satellite_ is created with the object, and the methods here use it without a null check.
 */
#include "navigation/polar_orbiter_file.h"

#include <algorithm>
#include <new>

#include "navigation/satellite_settings.h"
#include "orbits/pass_direction.h"
#include "platform/archive_stream.h"

namespace halvarn {

// satellite_ must exist before ClearPolarFields(true), which resets the settings through the
// pointer.
CPolarOrbiterFile::CPolarOrbiterFile() : satellite_(std::make_unique<CSatelliteSettings>()) {
    SetClassCode(kPolarOrbiterFile);
    ClearPolarFields(true);
}

// Delegating first gives the fields their defaults, so a null satellite keeps the default
// settings. The name is set after SetPath so that a name given in the record has the last word.
CPolarOrbiterFile::CPolarOrbiterFile(const TPolarOrbiterFileRecord& record) : CPolarOrbiterFile() {
    SetPath(record.path);
    if (!record.name.empty()) m_strName = record.name;
    passTime_ = record.passTime;
    passDirection_ = record.passDirection;
    if (record.satellite) satellite_->CopyFrom(*record.satellite);
    SetStation(record.stationLatitude, record.stationLongitude, record.stationHeight);
}

// Defined here, where CSatelliteSettings is a complete type, because the unique_ptr has to delete
// it; the header only declares that class.
CPolarOrbiterFile::~CPolarOrbiterFile() = default;

void CPolarOrbiterFile::ClearPolarFields(bool full) {
    if (full) {
        passTime_ = kUnknownTime;
        passDirection_ = 0;
        satellite_->SetDefaults();
        SetStation(0, 0, 0);
    }
    lineTable_.clear();
    statistics_.Clear();
    lineMap_.clear();
}

void CPolarOrbiterFile::SetStation(double latitude, double longitude, double height) {
    stationLatitude_ = latitude;
    stationLongitude_ = longitude;
    stationHeight_ = height;
}

CAcquiredFile& CPolarOrbiterFile::CopyFrom(const CAcquiredFile& other) {
    // Without this check a self-copy would empty lineMap_ below.
    if (&other == this) return *this;
    CAcquiredFile::CopyFrom(other);
    // A source of another class supplies the base part only; the pass fields here then keep their
    // values.
    if (const auto* polar = dynamic_cast<const CPolarOrbiterFile*>(&other)) {
        passTime_ = polar->passTime_;
        passDirection_ = polar->passDirection_;
        satellite_->CopyFrom(*polar->satellite_);
        SetStation(polar->stationLatitude_, polar->stationLongitude_, polar->stationHeight_);
        lineTable_ = polar->lineTable_;
        statistics_.Copy(polar->statistics_);
    }
    lineMap_.clear();
    return *this;
}

void CPolarOrbiterFile::Reset() {
    CAcquiredFile::Reset();
    // Pass time, direction, satellite settings and station survive a reset; the line table, the
    // statistics and the map are emptied.
    ClearPolarFields(false);
}

bool CPolarOrbiterFile::Open(const std::string& path, bool deleteOnClose) {
    const bool opened = CAcquiredFile::Open(path, deleteOnClose);
    // Closed whatever the outcome; the result is still that of the base open.
    CloseFile();
    return opened;
}

bool CPolarOrbiterFile::WriteHeaders(std::FILE*) { return true; }

void CPolarOrbiterFile::Serialize(CArchiveStream& ar) {
    CAcquiredFile::Serialize(ar);
    if (ar.IsStoring()) {
        // The reading half below takes the fields in this same order, so a change here needs its
        // counterpart there.
        ar << kFormatVersion << passTime_ << passDirection_;
        satellite_->Serialize(ar);
        ar << stationLatitude_ << stationLongitude_ << stationHeight_;
        ar << static_cast<int32_t>(lineTable_.size());
        for (int32_t value : lineTable_) ar << value;
        statistics_.Serialize(ar);
        return;
    }
    int32_t version = 0;
    ar >> version >> passTime_ >> passDirection_;
    satellite_->Serialize(ar);
    ar >> stationLatitude_ >> stationLongitude_ >> stationHeight_;
    int32_t count = 0;
    ar >> count;
    if (count < 0) count = 0;
    // Never size the table beyond what the stream could hold; a count that promises more
    // than is left ends in the short-stream exception of the reads.
    lineTable_.clear();
    // With a count of 1000 and 40 bytes left, room is reserved for 10 entries.
    const size_t kept = std::min<size_t>(static_cast<size_t>(count), ar.Remaining() / sizeof(int32_t));
    try {
        lineTable_.reserve(kept);
    } catch (const std::bad_alloc&) {
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t value = 0;
        ar >> value;
        // A value without reserved room is read but dropped, so the stream still stands at the
        // statistics after the loop. push_back therefore cannot reallocate here, even after the
        // reserve has failed.
        if (lineTable_.size() < lineTable_.capacity()) lineTable_.push_back(value);
    }
    statistics_.Serialize(ar);
    lineMap_.clear();
}

std::string CPolarOrbiterFile::GetSpacecraftName(bool) {
    return satellite_->name.empty() ? std::string("Unknown") : satellite_->name;
}

int32_t CPolarOrbiterFile::GetPassDirection() { return passDirection_; }

std::string CPolarOrbiterFile::GetPassDirectionName(bool shortForm) {
    return GetPassDirectionText(passDirection_, shortForm);
}

int64_t CPolarOrbiterFile::GetTime(bool) { return passTime_; }
int64_t CPolarOrbiterFile::GetTimeStamp() { return passTime_; }
bool CPolarOrbiterFile::IsColumnOrderReversed(bool) { return IsNorthboundPass(passDirection_); }
bool CPolarOrbiterFile::IsLineOrderReversed(bool) { return IsNorthboundPass(passDirection_); }

double CPolarOrbiterFile::GetFirstLineTime() { return 0; }
double CPolarOrbiterFile::GetLastLineTime() { return 0; }
bool CPolarOrbiterFile::IsPrimaryStream() { return true; }
bool CPolarOrbiterFile::IsSecondaryStream() { return true; }
CDataUnit* CPolarOrbiterFile::CreateDataUnit() { return nullptr; }

int CPolarOrbiterFile::CountMissingLines() const {
    // RebuildLineTable marks a line without data with -1, and any negative entry counts as
    // missing.
    return static_cast<int>(std::count_if(lineTable_.begin(), lineTable_.end(), [](int32_t v) { return v < 0; }));
}

void CPolarOrbiterFile::RebuildLineTable(bool clearMap) {
    lineTable_.clear();
    // Negative keys have no place in the table; the largest key decides its size.
    if (!lineMap_.empty() && lineMap_.rbegin()->first >= 0) {
        try {
            // The map is ordered, so its last key is the largest. Keys 2 and 5 give six entries,
            // of which 0, 1, 3 and 4 stay -1, and CountMissingLines then returns 4 if the two
            // stored values are not negative.
            lineTable_.assign(static_cast<size_t>(lineMap_.rbegin()->first) + 1, -1);
            for (const auto& [line, value] : lineMap_)
                if (line >= 0) lineTable_[static_cast<size_t>(line)] = value;
        } catch (const std::bad_alloc&) {
            lineTable_.clear();
        }
    }
    if (clearMap) lineMap_.clear();
}

void RegisterPolarOrbiterFileClasses() {
    RegisterAcquiredFileClass(CAcquiredFile::kPolarOrbiterFile, [] { return new CPolarOrbiterFile(); });
}

}  // namespace halvarn
