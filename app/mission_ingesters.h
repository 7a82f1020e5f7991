#pragma once
// The mission ingesters: each derives from the DVB or the CCSDS ingester and only sets its
// name and creates its layers (data link layer, frame processor, transport, session and
// presentation layer, as far as each exists). The ids' pages create them (ingester_family.h).
#include <string>

#include "pipeline/ccsds_ingester.h"
#include "pipeline/dvb_ingester.h"

namespace halvarn {

#define HALVARN_MISSION_INGESTER(Class, Base)                              \
    class Class : public Base {                                           \
    public:                                                               \
        Class() { CreateLayers(); }                                       \
        explicit Class(const std::string& temporaryFolder) : Base(temporaryFolder) { CreateLayers(); } \
        ~Class() override;                                                \
                                                                          \
    private:                                                              \
        void CreateLayers();                                              \
    };

HALVARN_MISSION_INGESTER(CEUMETCastLRITIngester, CDVBIngester)
HALVARN_MISSION_INGESTER(CEUMETCastHRITIngester, CDVBIngester)
HALVARN_MISSION_INGESTER(CEUMETCastMTGFCIIngester, CDVBIngester)
HALVARN_MISSION_INGESTER(CEUMETCastMTGLIIngester, CDVBIngester)
HALVARN_MISSION_INGESTER(CEUMETCastSAFIngester, CDVBIngester)
HALVARN_MISSION_INGESTER(CGOESLRITIngester, CCCSDSIngester)
HALVARN_MISSION_INGESTER(CGOESHRITIngester, CCCSDSIngester)
HALVARN_MISSION_INGESTER(CHimawariCastLRITIngester, CDVBIngester)
HALVARN_MISSION_INGESTER(CHimawariCastHRITIngester, CDVBIngester)
HALVARN_MISSION_INGESTER(CGK2ALRITIngester, CCCSDSIngester)
HALVARN_MISSION_INGESTER(CGK2AHRITIngester, CCCSDSIngester)
HALVARN_MISSION_INGESTER(CGK2AUHRITIngester, CCCSDSIngester)
HALVARN_MISSION_INGESTER(CElectroLRITIngester, CCCSDSIngester)
HALVARN_MISSION_INGESTER(CElectroHRITIngester, CCCSDSIngester)

#undef HALVARN_MISSION_INGESTER

}  // namespace halvarn
