#pragma once
// The presentation layers of the Electro LRIT and HRIT (10, 11) and HimawariCast LRIT and HRIT
// ingesters (12, 13), the GK-2A LRIT and HRIT ingesters (15, 16), the GK-2A UHRIT
// ingester (17) and the GOES LRIT (5) and GOES HRIT (14) ingesters, and the COMS layer (no
// ingester makes it; its settings serve the COMS ingester page): each only builds its records,
// its mission tree and the outputs of its file types. Every copy of a mission's settings hands
// the overlay folder to the projected outputs and then to the mission's Tolma image output of
// image data.
#include <string>

#include "presentation/xrit_presentation_layer.h"

namespace halvarn {

class CGK2AXRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CGK2AXRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CGK2AUHRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CGK2AUHRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CGOESLRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CGOESLRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CGOESHRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CGOESHRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CCOMSXRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CCOMSXRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CHimawariCastXRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CHimawariCastXRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CHimawariCastXRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CHimawariCastXRITPresentationLayer(const std::string& workingFolder = {});
    ~CHimawariCastXRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CElectroXRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CElectroXRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CElectroXRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CElectroXRITPresentationLayer(const std::string& workingFolder = {});
    ~CElectroXRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CGK2AXRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CGK2AXRITPresentationLayer(const std::string& workingFolder = {});
    ~CGK2AXRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CGK2AUHRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CGK2AUHRITPresentationLayer(const std::string& workingFolder = {});
    ~CGK2AUHRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CGOESLRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CGOESLRITPresentationLayer(const std::string& workingFolder = {});
    ~CGOESLRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CGOESHRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CGOESHRITPresentationLayer(const std::string& workingFolder = {});
    ~CGOESHRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CCOMSXRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CCOMSXRITPresentationLayer(const std::string& workingFolder = {});
    ~CCOMSXRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

// The registration tables: file types and output-type ids in the order the page lists them.
const MissionTable& GK2AXRITFileTypes();
const MissionTable& GK2AUHRITFileTypes();
const MissionTable& GOESLRITFileTypes();
const MissionTable& GOESHRITFileTypes();
const MissionTable& COMSXRITFileTypes();
const MissionTable& HimawariCastXRITFileTypes();
const MissionTable& ElectroXRITFileTypes();

// The output of each mission that draws overlays from the layer's overlay folder besides the
// projected ones: its Tolma image output of image data (GOES LRIT and HRIT share one, and so do
// GK-2A and COMS).
const MissionTable& GOESLRITOverlayOutputs();
const MissionTable& COMSXRITOverlayOutputs();
const MissionTable& HimawariCastXRITOverlayOutputs();
const MissionTable& ElectroXRITOverlayOutputs();

}  // namespace halvarn
