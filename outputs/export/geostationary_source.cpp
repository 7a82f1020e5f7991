/*
 * Fills, for every pixel of the target map, its latitude and longitude and, when the settings need
 * them, the sun's angles. Export and Preview store their arguments in members and call BuildGrids,
 * which writes one row per line to each grid and passes the solar planes to the sink if there is
 * one. Later calls reuse built grids, so ReleaseGrids must come before a build for another map,
 * time or nudge.
 */
#include "outputs/export/geostationary_source.h"

#include "foundation/time_ex.h"
#include "navigation/cartographic_navigation.h"
#include "orbits/solar_angles.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_plane.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/exporter_sink.h"
#include "presentation/available_data.h"

namespace halvarn {

CGeostationaryProjectedExporterSource::~CGeostationaryProjectedExporterSource() {
    CGeostationaryProjectedExporterSource::ReleaseGrids();
}

// The base call also clears gridsBuilt_, which covers these two grids as well as the solar ones.
void CGeostationaryProjectedExporterSource::ReleaseGrids() {
    latitudeGrid_.Release();
    longitudeGrid_.Release();
    CProjectedExporterSource::ReleaseGrids();
}

bool CGeostationaryProjectedExporterSource::Export(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                                   CCartographicNavigation* navigation, CProjectedExporterSink* sink,
                                                   CAvailableData* tree, CExportProgress* progress) {
    // The product map must not be empty, because its first entry supplies the spacecraft name
    // below.
    if (!set || !settings || !navigation || !sink || set->m_products.empty()) return false;
    navigation_ = navigation;
    tree_ = tree;
    settings_ = settings;
    sink_ = sink;
    progress_ = progress;
    // BuildGrids hands over the solar planes on each call, even when it reuses the grids, so the
    // sink drops its earlier planes first.
    sink->ReleasePlanes();
    // Target pixel (column, line) takes the place of display pixel (column - nudge x, line -
    // nudge y).
    navigation->viewOriginColumn = settings->nudgeX ? -1 : 0;
    // With both nudges on, the origin is (-1, -1), and target pixel (5, 7) takes the place of
    // display pixel (4, 6).
    navigation->viewOriginLine = settings->nudgeY ? -1 : 0;
    sink->SetSatelliteName(set->m_products.begin()->second.m_strSpacecraftName);
    sink->SetSourceName(GetSourceName());
    sink->SetDataTime(set->m_time);
    // The result is held back so that the origin is also reset after a failed or cancelled build;
    // the caller's navigation object outlives this call.
    const bool built = BuildGrids(set->m_time);
    navigation->viewOriginColumn = 0;
    navigation->viewOriginLine = 0;
    return built;
}

bool CGeostationaryProjectedExporterSource::Preview(CAvailableDataTime* set, CProjectedExporterSettings* settings,
                                                    CCartographicNavigation* navigation, CExportPreviewTarget* target,
                                                    CAvailableData* tree, CExportProgress* progress) {
    if (!set || !settings || !navigation || !target || set->m_products.empty()) return false;
    navigation_ = navigation;
    tree_ = tree;
    settings_ = settings;
    // No sink: the solar grids stay with the source.
    sink_ = nullptr;
    progress_ = progress;
    navigation->viewOriginColumn = 0;
    navigation->viewOriginLine = 0;
    return BuildGrids(set->m_time);
}

bool CGeostationaryProjectedExporterSource::BuildGrids(const CTimeEx& dataTime) {
    if (!settings_ || !navigation_) return gridsBuilt_;
    if (progress_) progress_->SetText("Creating grids...");
    const int width = navigation_->GetDisplayWidth();
    const int height = navigation_->GetDisplayHeight();
    const int dayOfYear = GetDayOfYear(dataTime, false);
    const int minuteOfDay = GetMinuteOfDay(dataTime, false);
    const bool solar = settings_->calibrated || settings_->additional;

    if (!gridsBuilt_) {
        if (!latitudeGrid_.SetFolder(GetTempFolder()) || !latitudeGrid_.Create(width, false) ||
            !longitudeGrid_.SetFolder(GetTempFolder()) || !longitudeGrid_.Create(width, false))
            return gridsBuilt_;
    }
    if (solar) {
        if (!CreateSunGrids() || (settings_->calibrated && !zenithGrid_.HasRowBuffer()) ||
            (settings_->additional && !azimuthGrid_.HasRowBuffer()))
            return gridsBuilt_;
    }

    if (!gridsBuilt_) {
        double* latitudes = latitudeGrid_.GetRowBuffer();
        double* longitudes = longitudeGrid_.GetRowBuffer();
        // Calibrated planes alone need no azimuth, so one pointer may be null while the other is
        // not; the tests below skip a missing grid.
        double* zeniths = solar ? zenithGrid_.GetRowBuffer() : nullptr;
        double* azimuths = solar ? azimuthGrid_.GetRowBuffer() : nullptr;
        bool complete = true;
        for (int line = 0; line < height && complete; ++line) {
            for (int column = 0; column < width; ++column) {
                double latitude = 0, longitude = 0;
                if (navigation_->DisplayToLatLon(column, line, &latitude, &longitude)) {
                    latitudes[column] = latitude;
                    longitudes[column] = longitude;
                    if (solar)
                        CalculateSolarAngles(latitude, longitude, dayOfYear, minuteOfDay,
                                             zeniths ? &zeniths[column] : nullptr,
                                             azimuths ? &azimuths[column] : nullptr);
                } else {
                    // Off the earth there is no sun angle either: the solar planes hold their
                    // fill there, rather than the previous pixel's angles.
                    latitudes[column] = longitudes[column] = kOffEarth;
                    if (zeniths) zeniths[column] = CProjectedExporterPlane::kCalibratedFill;
                    if (azimuths) azimuths[column] = CProjectedExporterPlane::kCalibratedFill;
                }
            }
            // The row count in the file is not updated for each row: the count in memory is enough
            // while the grid is in use, and DetachPath writes it.
            complete = latitudeGrid_.AppendRow(false) && longitudeGrid_.AppendRow(false) &&
                       (!zeniths || zenithGrid_.AppendRow(false)) && (!azimuths || azimuthGrid_.AppendRow(false));
            if (complete && progress_ && progress_->OnProgress(double(line) / height)) complete = false;
        }
        // Partly filled grids must not be marked as built, as a later call would take them as
        // finished.
        gridsBuilt_ = complete;
        if (!gridsBuilt_) return false;
    }
    if (!AddSunPlanes()) {
        gridsBuilt_ = false;
        return false;
    }
    if (progress_) {
        progress_->OnProgress(1.0);
        progress_->NextStep();
    }
    return gridsBuilt_;
}

}  // namespace halvarn
