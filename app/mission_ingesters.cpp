/*
 * Assembles the stack of layers for the mission ingesters, whose constructors call CreateLayers.
 * The folder-fed ones make their transport, session and presentation layers here. The stream-fed
 * ones first make a settings object, let CreateLinkLayers build the part that depends on the link,
 * and add only the session and presentation layers themselves. Both kinds take their name from
 * GetIngesterName by a numeric id. Running out of memory for one layer does not end construction:
 * its slot is left null and the next layer is still tried.
 */
#include "app/mission_ingesters.h"

#include <new>

#include "app/eumetcast_mtg_transport_layers.h"
#include "app/eumetcast_xrit_transport_layers.h"
#include "app/ingester_family.h"
#include "missions/electro_xrit_session_layer.h"
#include "missions/eumetcast_saf_presentation_layer.h"
#include "missions/himawaricast_layers.h"
#include "missions/mission_presentation_layers.h"
#include "missions/msg_presentation_layer.h"
#include "missions/msg_session_layer.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "missions/mtg_fci_session_layer.h"
#include "missions/mtg_li_presentation_layer.h"
#include "missions/mtg_li_session_layer.h"
#include "pipeline/ingester_settings.h"
#include "session/gk2a_xrit_session_layer.h"
#include "session/goes_lrit_session_layer.h"
#include "session/saf_session_layer.h"
#include "transport/eumetcast_transport_layer.h"

namespace halvarn {

namespace {

// Creates one layer and stores it at once, so that a later failure keeps what was made.
template <class Layer>
void Make(CLayer** slot, const std::string& folder) {
    // Only a failed allocation is absorbed, whether of the layer itself or inside its constructor;
    // another exception leaves CreateLayers and so the ingester's constructor. Code that uses a
    // layer must therefore expect null, as SetUpNewIngester does for the transport layer and
    // ArchiveByType for the session layer.
    try {
        *slot = new Layer(folder);
    } catch (const std::bad_alloc&) {
        *slot = nullptr;
    }
}

}  // namespace

// The header only declares these destructors. Being the first virtual function of its class that
// is not inline, each one also makes this file the home of the class's virtual table under the
// usual Itanium C++ ABI.
#define HALVARN_MISSION_DESTRUCTOR(Class) \
    Class::~Class() = default;

// A class added to the header needs its line here too, or the program does not link.
HALVARN_MISSION_DESTRUCTOR(CEUMETCastLRITIngester)
HALVARN_MISSION_DESTRUCTOR(CEUMETCastHRITIngester)
HALVARN_MISSION_DESTRUCTOR(CEUMETCastMTGFCIIngester)
HALVARN_MISSION_DESTRUCTOR(CEUMETCastMTGLIIngester)
HALVARN_MISSION_DESTRUCTOR(CEUMETCastSAFIngester)
HALVARN_MISSION_DESTRUCTOR(CGOESLRITIngester)
HALVARN_MISSION_DESTRUCTOR(CGOESHRITIngester)
HALVARN_MISSION_DESTRUCTOR(CHimawariCastLRITIngester)
HALVARN_MISSION_DESTRUCTOR(CHimawariCastHRITIngester)
HALVARN_MISSION_DESTRUCTOR(CGK2ALRITIngester)
HALVARN_MISSION_DESTRUCTOR(CGK2AHRITIngester)
HALVARN_MISSION_DESTRUCTOR(CGK2AUHRITIngester)
HALVARN_MISSION_DESTRUCTOR(CElectroLRITIngester)
HALVARN_MISSION_DESTRUCTOR(CElectroHRITIngester)

#undef HALVARN_MISSION_DESTRUCTOR

// ---- DVB ingesters: files written into a folder by the reception software ----------------

void CEUMETCastLRITIngester::CreateLayers() {
    // This runs in the constructor's body, when the CDVBIngester part is complete, so the base's
    // members and GetWorkingFolder can be used.
    m_strName = GetIngesterName(1);
    // Asked once, so that the three layers are given the same path.
    const std::string work = GetWorkingFolder();
    Make<CEUMETCastLRITTransportLayer>(&m_pTransportLayer, work);
    Make<CMSGXRITSessionLayer>(&m_pSessionLayer, work);
    Make<CMSGXRITPresentationLayer>(&m_pPresentationLayer, work);
}

// Differs from the LRIT ingester only in its id and its transport layer; a change to the shared
// session or presentation class reaches both.
void CEUMETCastHRITIngester::CreateLayers() {
    m_strName = GetIngesterName(2);
    const std::string work = GetWorkingFolder();
    Make<CEUMETCastHRITTransportLayer>(&m_pTransportLayer, work);
    Make<CMSGXRITSessionLayer>(&m_pSessionLayer, work);
    Make<CMSGXRITPresentationLayer>(&m_pPresentationLayer, work);
}

void CEUMETCastSAFIngester::CreateLayers() {
    m_strName = GetIngesterName(3);
    const std::string work = GetWorkingFolder();
    Make<CEUMETCastSAFTransportLayer>(&m_pTransportLayer, work);
    Make<CEUMETCastSAFSessionLayer>(&m_pSessionLayer, work);
    Make<CEUMETCastSAFPresentationLayer>(&m_pPresentationLayer, work);
}

// Shares no layer class with the LI ingester below, so either stack can be changed without
// touching the other.
void CEUMETCastMTGFCIIngester::CreateLayers() {
    m_strName = GetIngesterName(18);
    const std::string work = GetWorkingFolder();
    Make<CEUMETCastMTGFCITransportLayer>(&m_pTransportLayer, work);
    Make<CMTGFCISessionLayer>(&m_pSessionLayer, work);
    Make<CMTGFCIPresentationLayer>(&m_pPresentationLayer, work);
}

void CEUMETCastMTGLIIngester::CreateLayers() {
    m_strName = GetIngesterName(19);
    const std::string work = GetWorkingFolder();
    Make<CEUMETCastMTGLITransportLayer>(&m_pTransportLayer, work);
    Make<CMTGLISessionLayer>(&m_pSessionLayer, work);
    Make<CMTGLIPresentationLayer>(&m_pPresentationLayer, work);
}

void CHimawariCastLRITIngester::CreateLayers() {
    m_strName = GetIngesterName(12);
    const std::string work = GetWorkingFolder();
    Make<CHimawariCastLRITTransportLayer>(&m_pTransportLayer, work);
    Make<CHimawariCastXRITSessionLayer>(&m_pSessionLayer, work);
    Make<CHimawariCastXRITPresentationLayer>(&m_pPresentationLayer, work);
}

// As with the EUMETCast pair, only the id and the transport layer set this apart from its LRIT
// counterpart.
void CHimawariCastHRITIngester::CreateLayers() {
    m_strName = GetIngesterName(13);
    const std::string work = GetWorkingFolder();
    Make<CHimawariCastHRITTransportLayer>(&m_pTransportLayer, work);
    Make<CHimawariCastXRITSessionLayer>(&m_pSessionLayer, work);
    Make<CHimawariCastXRITPresentationLayer>(&m_pPresentationLayer, work);
}

// ---- CCSDS ingesters: a received stream through the link's data link layer ---------------

namespace {

// A CCSDS ingester makes its settings object itself (the DVB base already has one).
void MakeSettings(std::unique_ptr<CIngesterSettings>& settings) {
    // make_unique throws before the assignment takes place, so after a failure the pointer is what
    // it was before and CreateLayers carries on.
    try {
        settings = std::make_unique<CPellmoreSettings>();
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

// No transport layer is made here directly, unlike in the DVB ingesters; the link key is all that
// CreateLinkLayers is told. The settings object is made before that call. For CGK2AHRITIngester
// the macro takes the name of id 16, makes the settings, builds the link layers for "gk2a-hrit"
// and then adds CGK2AXRITSessionLayer and CGK2AXRITPresentationLayer.
#define HALVARN_CCSDS_LAYERS(Class, Id, LinkKey, Session, Presentation)              \
    void Class::CreateLayers() {                                                     \
        m_strName = GetIngesterName(Id);                                             \
        MakeSettings(m_pSettings);                                                   \
        CreateLinkLayers(LinkKey);                                                   \
        const std::string work = GetWorkingFolder();                                 \
        Make<Session>(&m_pSessionLayer, work);                                       \
        Make<Presentation>(&m_pPresentationLayer, work);                             \
    }

// Ids and link keys are plain values, so the compiler does not notice a swapped pair. The GOES
// ingesters share a session layer but not a presentation layer; of the three GK2A ones only UHRIT
// has a presentation layer of its own; the two Electro ones differ in nothing but id and link key.
HALVARN_CCSDS_LAYERS(CGOESLRITIngester, 5, "goes-lrit", CGOESLRITSessionLayer, CGOESLRITPresentationLayer)
HALVARN_CCSDS_LAYERS(CGOESHRITIngester, 14, "goes-hrit", CGOESLRITSessionLayer, CGOESHRITPresentationLayer)
HALVARN_CCSDS_LAYERS(CGK2ALRITIngester, 15, "gk2a-lrit", CGK2AXRITSessionLayer, CGK2AXRITPresentationLayer)
HALVARN_CCSDS_LAYERS(CGK2AHRITIngester, 16, "gk2a-hrit", CGK2AXRITSessionLayer, CGK2AXRITPresentationLayer)
HALVARN_CCSDS_LAYERS(CGK2AUHRITIngester, 17, "gk2a-uhrit", CGK2AXRITSessionLayer, CGK2AUHRITPresentationLayer)
HALVARN_CCSDS_LAYERS(CElectroLRITIngester, 10, "electro-lrit", CElectroXRITSessionLayer, CElectroXRITPresentationLayer)
HALVARN_CCSDS_LAYERS(CElectroHRITIngester, 11, "electro-hrit", CElectroXRITSessionLayer, CElectroXRITPresentationLayer)

#undef HALVARN_CCSDS_LAYERS

}  // namespace halvarn
