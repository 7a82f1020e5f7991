#pragma once
// CSchedulePass: one satellite pass chosen for reception: the day (UTC), the satellite, the
// index of the pass among that day's predicted passes, whether it is enabled or was edited,
// and two tracks. Queries on the pass go through a prediction store that holds the predicted
// passes of each day and satellite; each answers false or 0 without a store, with a pass
// index outside 0..99 or when the store has no passes for the day.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "foundation/settings.h"
#include "orbits/sgp4_model.h"
#include "platform/system_time.h"

namespace halvarn {

// The passes CSGP4Model::PredictPasses gave for one day (0 h UTC) and satellite.
class CPassPredictionStore {
public:
    void SetPasses(int64_t day, int satellite, std::vector<TPredictedPass> passes) {
        passes_[{day, satellite}] = std::move(passes);
    }
    const std::vector<TPredictedPass>* Find(int64_t day, int satellite) const {
        const auto it = passes_.find({day, satellite});
        return it == passes_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::pair<int64_t, int>, std::vector<TPredictedPass>> passes_;
};

struct TPassTrack {
    int32_t count = 0;
    std::vector<double> values[8];
};

class CSchedulePass : public CSettings {
public:
    static constexpr int kMaxPasses = 100;

    CSchedulePass() { SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;

    // Rise and set (seconds since 1970), in local time when asked.
    bool GetTimes(int64_t* rise, int64_t* set, bool local) const;
    double GetDurationMinutes() const;
    double GetMaxElevation() const;
    // The azimuth the prediction recorded for the pass (at its rise).
    double GetAzimuthValue() const;
    bool GetCulminationTime(SYSTEMTIME* time) const;
    int GetDirection() const;
    const char* GetDirectionText(bool shortForm) const;

    int64_t day = 86399;  // "GMT date": 1970-01-01 23:59:59 when not set
    int32_t satellite = -1;
    int32_t passIndex = -1;
    bool enabled = false;
    bool edited = false;
    const CPassPredictionStore* store = nullptr;  // not stored
    TPassTrack tracks[2];                         // not stored

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    const TPredictedPass* Pass() const;
};

}  // namespace halvarn
