#pragma once
// The settings record that each ingester owns. The application's own records replace these
// stand-ins; the ingester uses only load (defaults first), save and copy.
#include <string>

#include "platform/registry.h"

namespace halvarn {

class CIngesterSettings {
public:
    virtual ~CIngesterSettings() = default;
    virtual CIngesterSettings& CopyFrom(const CIngesterSettings&) { return *this; }
    virtual void SetDefaults() {}
    virtual bool Load(HKEY parent, const std::string& subKey, bool setDefaultsFirst, HKEY openKey);
    virtual bool Save(HKEY parent, const std::string& subKey, HKEY openKey);

protected:
    // Opens (creating) parent\subKey unless a key is handed in; null on failure.
    static HKEY OpenKey(HKEY parent, const std::string& subKey, HKEY openKey);
};

// The record of the ingesters of files delivered by DVB reception software.
class CPellmoreSettings : public CIngesterSettings {
public:
    CPellmoreSettings() { ResetValues(false); }
    CIngesterSettings& CopyFrom(const CIngesterSettings& other) override;
    void SetDefaults() override { ResetValues(true); }
    bool Load(HKEY parent, const std::string& subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, const std::string& subKey, HKEY openKey) override;
    void ResetValues(bool includeBase);

    bool m_bStartAutomatically = false;
    bool m_bDisplayOverlays = true;
};

}  // namespace halvarn
