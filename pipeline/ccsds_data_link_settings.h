#pragma once
// The data link settings of each CCSDS link: a data link settings record made with the link's
// receiver mode code whose defaults name the link's usual receiver kind and ingest device type
// (with their nested records made for them).
#include <memory>

#include "pipeline/ccsds_data_link_constants.h"
#include "pipeline/data_link_settings.h"

namespace halvarn {

class CCCSDSLinkSettings : public CDataLinkLayerSettings {
public:
    // The link's mode code, then its defaults.
    explicit CCCSDSLinkSettings(const CCSDSLinkConstants& link);
    // Mode code -1 and a copy of the given record.
    CCCSDSLinkSettings(const CCSDSLinkConstants& link, const CLayerSettings& other);
    ~CCCSDSLinkSettings() override;

    void SetDefaults() override;
    // The link's receiver kind and device type, with new nested records for them.
    void ApplyLinkDefaults();
    const CCSDSLinkConstants& GetLink() const { return m_link; }

private:
    const CCSDSLinkConstants& m_link;
};

#define HALVARN_LINK_SETTINGS(Name)                                             \
    class Name : public CCCSDSLinkSettings {                                    \
    public:                                                                     \
        Name();                                                                 \
        explicit Name(const CLayerSettings& other);                             \
        ~Name() override;                                                       \
    };

HALVARN_LINK_SETTINGS(CGOESLRITDataLinkLayerSettings)
HALVARN_LINK_SETTINGS(CGOESHRITDataLinkLayerSettings)
HALVARN_LINK_SETTINGS(CElectroLRITDataLinkLayerSettings)
HALVARN_LINK_SETTINGS(CElectroHRITDataLinkLayerSettings)
HALVARN_LINK_SETTINGS(CGK2ALRITDataLinkLayerSettings)
HALVARN_LINK_SETTINGS(CGK2AHRITDataLinkLayerSettings)
HALVARN_LINK_SETTINGS(CGK2AUHRITDataLinkLayerSettings)

#undef HALVARN_LINK_SETTINGS

// A new settings record of the link's own class (null for a link this build does not know).
std::unique_ptr<CCCSDSLinkSettings> CreateCCSDSLinkSettings(const CCSDSLinkConstants& link);

}  // namespace halvarn
