/*
 * Makes settings records that know their link. Each concrete class looks up its constants by key
 * and passes them to the common base, which keeps a reference to them and derives the default
 * receiver kind and device type. The factory goes the other way, from a link's constants to its
 * concrete class.
 */
#include "pipeline/ccsds_data_link_settings.h"

#include <cstring>

namespace halvarn {

CCCSDSLinkSettings::CCCSDSLinkSettings(const CCSDSLinkConstants& link)
    : CDataLinkLayerSettings(link.receiverMode), m_link(link) {
    ApplyLinkDefaults();
}

// The link defaults are not applied here, so the receiver kind and device type come from the
// copied record.
CCCSDSLinkSettings::CCCSDSLinkSettings(const CCSDSLinkConstants& link, const CLayerSettings& other)
    : CDataLinkLayerSettings(-1), m_link(link) {
    CopyFrom(other);
}

CCCSDSLinkSettings::~CCCSDSLinkSettings() = default;

void CCCSDSLinkSettings::SetDefaults() {
    // The base reset comes first so that the link's own defaults have the last word.
    CDataLinkLayerSettings::Reset(true);
    ApplyLinkDefaults();
}

void CCCSDSLinkSettings::ApplyLinkDefaults() {
    // Both types are set before the nested records are made, because those are made to match them.
    // For goes-hrit that is receiver kind 7 and device type 2.
    m_nReceiverKind = m_link.defaultReceiverKind;
    m_nIngestDeviceType = m_link.defaultDeviceType;
    CreateReceiverSettings();
    CreateIngestDeviceSettings();
}

// The lookup result is dereferenced at once, so the key must exist in the link table.
#define HALVARN_LINK_SETTINGS(Name, key)                                                   \
    Name::Name() : CCCSDSLinkSettings(*FindCCSDSLink(key)) {}                            \
    Name::Name(const CLayerSettings& other) : CCCSDSLinkSettings(*FindCCSDSLink(key), other) {} \
    Name::~Name() = default;

HALVARN_LINK_SETTINGS(CGOESLRITDataLinkLayerSettings, "goes-lrit")
HALVARN_LINK_SETTINGS(CGOESHRITDataLinkLayerSettings, "goes-hrit")
HALVARN_LINK_SETTINGS(CElectroLRITDataLinkLayerSettings, "electro-lrit")
HALVARN_LINK_SETTINGS(CElectroHRITDataLinkLayerSettings, "electro-hrit")
HALVARN_LINK_SETTINGS(CGK2ALRITDataLinkLayerSettings, "gk2a-lrit")
HALVARN_LINK_SETTINGS(CGK2AHRITDataLinkLayerSettings, "gk2a-hrit")
HALVARN_LINK_SETTINGS(CGK2AUHRITDataLinkLayerSettings, "gk2a-uhrit")

#undef HALVARN_LINK_SETTINGS

std::unique_ptr<CCCSDSLinkSettings> CreateCCSDSLinkSettings(const CCSDSLinkConstants& link) {
    // Held as a string so that the comparisons look at the characters, not at pointer values.
    const std::string key = link.key;
    if (key == "goes-lrit") return std::make_unique<CGOESLRITDataLinkLayerSettings>();
    if (key == "goes-hrit") return std::make_unique<CGOESHRITDataLinkLayerSettings>();
    if (key == "electro-lrit") return std::make_unique<CElectroLRITDataLinkLayerSettings>();
    if (key == "electro-hrit") return std::make_unique<CElectroHRITDataLinkLayerSettings>();
    if (key == "gk2a-lrit") return std::make_unique<CGK2ALRITDataLinkLayerSettings>();
    if (key == "gk2a-hrit") return std::make_unique<CGK2AHRITDataLinkLayerSettings>();
    if (key == "gk2a-uhrit") return std::make_unique<CGK2AUHRITDataLinkLayerSettings>();
    return nullptr;
}

}  // namespace halvarn
