/*
 * Builds an ingester whose settings object is a CPellmoreSettings, with or without a temporary
 * folder for CIngester.
 */
#include "pipeline/dvb_ingester.h"

#include "pipeline/ingester_settings.h"

namespace halvarn {

CDVBIngester::CDVBIngester() { m_pSettings = std::make_unique<CPellmoreSettings>(); }

CDVBIngester::CDVBIngester(const std::string& temporaryFolder) : CIngester(temporaryFolder) {
    m_pSettings = std::make_unique<CPellmoreSettings>();
}

}  // namespace halvarn
