#pragma once
// The settings record that each ingester owns. The application's own records come with the
// application shell; the ingester uses only load (defaults first), save and copy.
#include "foundation/settings.h"

namespace halvarn {

class CIngesterSettings : public CSettings {};

// The record of the ingesters of files delivered by DVB reception software.
class CPellmoreSettings : public CIngesterSettings {
public:
    CPellmoreSettings() { SetDefaults(); }

    bool m_bStartAutomatically = false;
    bool m_bDisplayOverlays = true;

protected:
    void DescribeValues(CSettingsValues& values) override {
        CIngesterSettings::DescribeValues(values);
        values.Flag("Start automatically", m_bStartAutomatically, false);
        values.Flag("Display overlays", m_bDisplayOverlays, true);
    }
};

}  // namespace halvarn
