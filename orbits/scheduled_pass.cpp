/*
 * Resolves a scheduled pass, stored as day, satellite and index, to its prediction and derives
 * times and angles from it. Each query goes through Pass(), which looks the prediction up again
 * every time, so results follow the store's current content. The store is only borrowed and must
 * outlive the schedule entries that point to it.
 */
#include "orbits/scheduled_pass.h"

#include <cmath>
#include <ctime>

#include "orbits/pass_direction.h"

namespace halvarn {

void CSchedulePass::DescribeValues(CSettingsValues& values) {
    CSettings::DescribeValues(values);
    // The day is described as a raw block, so its default must be an object of the same type and
    // size.
    static const int64_t kUnset = 86399;
    values.Block("GMT date", &day, sizeof day, &kUnset);
    values.Int("Satellite ID", satellite, -1);
    values.Int("Pass index", passIndex, -1);
    values.Flag("Enabled", enabled, false);
    values.Flag("Edited", edited, false);
}

CSettings& CSchedulePass::CopyFrom(const CSettings& other) {
    CSettings::CopyFrom(other);
    // The store pointer and the tracks are not described values and need their own copy. The store
    // itself is shared, not duplicated.
    if (const auto* o = dynamic_cast<const CSchedulePass*>(&other); o && o != this) {
        store = o->store;
        for (int i = 0; i < 2; ++i) tracks[i] = o->tracks[i];
    }
    return *this;
}

void CSchedulePass::SetDefaults() {
    CSettings::SetDefaults();
    store = nullptr;
    for (TPassTrack& track : tracks) track = TPassTrack{};
}

namespace {

// The store keys each day by its 0 h.
int64_t Midnight(int64_t day) { return day - ((day % 86400) + 86400) % 86400; }

// Seconds east of UTC of the local time zone at that instant.
int64_t LocalBias(int64_t utc) {
    // The offset is taken at the given instant, so daylight saving time follows the date of the
    // pass, not today.
    const time_t t = time_t(utc);
    struct tm local {};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

}  // namespace

// The pointer leads into the store's vector, so it must not be kept across a SetPasses for the
// same day and satellite.
const TPredictedPass* CSchedulePass::Pass() const {
    if (!store || passIndex < 0 || passIndex >= kMaxPasses) return nullptr;
    const std::vector<TPredictedPass>* passes = store->Find(Midnight(day), satellite);
    if (!passes || size_t(passIndex) >= passes->size()) return nullptr;
    return &(*passes)[size_t(passIndex)];
}

bool CSchedulePass::GetTimes(int64_t* rise, int64_t* set, bool local) const {
    const TPredictedPass* pass = Pass();
    if (!pass || !rise || !set) return false;
    // Predicted times are minutes from 0 h: a rise of 61.5 is 3690 seconds after base.
    const int64_t base = Midnight(day);
    *rise = base + int64_t(std::llround(pass->rise * 60));
    *set = base + int64_t(std::llround(pass->set * 60));
    if (local) {
        *rise += LocalBias(*rise);
        *set += LocalBias(*set);
    }
    return true;
}

double CSchedulePass::GetDurationMinutes() const {
    const TPredictedPass* pass = Pass();
    return pass ? pass->set - pass->rise : 0;
}

double CSchedulePass::GetMaxElevation() const {
    const TPredictedPass* pass = Pass();
    return pass ? pass->topElevation : 0;
}

double CSchedulePass::GetAzimuthValue() const {
    const TPredictedPass* pass = Pass();
    return pass ? pass->riseAzimuth : 0;
}

bool CSchedulePass::GetCulminationTime(SYSTEMTIME* time) const {
    const TPredictedPass* pass = Pass();
    if (!pass || !time) return false;
    // Rounding to whole milliseconds before the split lets 59.9996 seconds carry into the next
    // minute instead of yielding 1000 milliseconds.
    const int64_t ms = Midnight(day) * 1000 + int64_t(std::llround(pass->topTime * 60000));
    const time_t seconds = time_t(ms / 1000);
    struct tm utc {};
    if (!gmtime_r(&seconds, &utc)) return false;
    SystemTimeFromTm(utc, uint16_t(ms % 1000), *time);
    return true;
}

int CSchedulePass::GetDirection() const {
    const TPredictedPass* pass = Pass();
    // Without a pass the 0 makes GetDirectionText answer "Unknown" or "?-?".
    return pass ? pass->flags : 0;
}

const char* CSchedulePass::GetDirectionText(bool shortForm) const {
    return GetPassDirectionText(GetDirection(), shortForm);
}

}  // namespace halvarn
