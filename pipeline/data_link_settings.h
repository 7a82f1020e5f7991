#pragma once
// The settings of a data link layer: whether to ingest, which receiver and ingest device (each
// with its own nested settings, under the sub-keys "Receiver" and "Ingest device"), file
// ingest and the raw dump. Loading also takes over the values that older versions kept in the
// data link key itself.
#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/data_source.h"
#include "pipeline/ingest_device_settings.h"
#include "layers/layer_settings.h"
#include "receivers/receiver_settings.h"

namespace halvarn {

class CDataLinkLayerSettings : public CLayerSettings {
public:
    // receiverMode: the link's data type number, used when receiver settings are made.
    explicit CDataLinkLayerSettings(int receiverMode = -1);
    CDataLinkLayerSettings(const CDataLinkLayerSettings& other);
    ~CDataLinkLayerSettings() override;

    // Copies the layer part and every value; the nested records are made anew for the copied
    // kind and type (with this record's mode) and take the other's values. The mode is kept.
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // Ingest data on, no receiver or device (kind and type -1), file ingest and dump off,
    // delay 5 s, "Ingest.raw" and "Dump.raw"; with includeBase the layer part first.
    void Reset(bool includeBase);
    // Replace the nested record with a new one for the current kind or type; true when one
    // was made.
    bool CreateReceiverSettings();
    bool CreateIngestDeviceSettings();

    // The values that concern the data source (the device settings by pointer).
    CDataSourceSettings GetDataSourceSettings() const;
    int GetReceiverMode() const { return m_nReceiverMode; }

    bool m_bIngestData = true;
    int32_t m_nReceiverKind = -1;
    std::unique_ptr<CReceiverSettings> m_pReceiverSettings;
    int32_t m_nIngestDeviceType = -1;
    std::unique_ptr<CIngestDeviceSettings> m_pIngestDeviceSettings;
    bool m_bIngestFromFile = false;
    bool m_bDumpToFile = false;
    int32_t m_nIngestFromFileDelay = 5;  // seconds
    std::string m_strIngestFileName;
    std::string m_strDumpFileName;

protected:
    // The plain values; the receiver and device records with their kind and type, and what
    // older versions kept, are loaded and saved by hand.
    void DescribeValues(CSettingsValues& values) override;

    int m_nReceiverMode;
};

}  // namespace halvarn
