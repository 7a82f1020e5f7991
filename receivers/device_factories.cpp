// The receivers, their settings and the downconverters, made by their kind or model number
// from one table each.
#include <new>

#include "receivers/fixed_plan_downconverters.h"
#include "receivers/low_rate_receiver.h"
#include "receivers/novella_downconverter.h"
#include "receivers/orbital_d300_receiver.h"
#include "receivers/quorum_metcom_receiver.h"
#include "receivers/quorum_xrd_receiver.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/rf_module_downconverters.h"

namespace halvarn {
namespace {

// Turns a lack of memory into a null result, including one met inside the constructor of T. Other
// exceptions pass through to the caller, who owns the object returned.
template <class T, class... Args>
T* Make(Args&&... args) {
    try {
        return new T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// One row for each receiver kind: a maker for the receiver, one for its default settings and one
// for settings suited to a mode. The lambdas capture nothing, so they convert to plain function
// pointers. Their written return types are needed for that: without them each would return its own
// derived pointer type and not fit the column. A further kind needs only a further row.
const struct {
    int kind;
    CReceiver* (*make)(const CReceiverSettings*, int mode);
    CReceiverSettings* (*settings)();
    CReceiverSettings* (*settingsForMode)(int mode);
} kReceiverKinds[] = {
    {kReceiverMetCom, [](const CReceiverSettings* s, int m) -> CReceiver* { return Make<CQuorumMetComReceiver>(s, m); },
     []() -> CReceiverSettings* { return Make<CQuorumMetComReceiverSettings>(); },
     [](int m) -> CReceiverSettings* { return Make<CQuorumMetComReceiverSettings>(m); }},
    {kReceiverLowRate137,
     [](const CReceiverSettings* s, int m) -> CReceiver* { return Make<CMorvaneLowRate137Receiver>(s, m); },
     []() -> CReceiverSettings* { return Make<CMorvaneLowRate137ReceiverSettings>(); },
     [](int m) -> CReceiverSettings* { return Make<CMorvaneLowRate137ReceiverSettings>(m); }},
    {kReceiverLowRateSynthesised,
     [](const CReceiverSettings* s, int m) -> CReceiver* {
         // This class also serves the high-rate row below; the two rows differ just in the kind
         // number passed to it.
         return Make<CMorvaneLowRateSynthesisedReceiver>(int(kReceiverLowRateSynthesised), s, m);
     },
     []() -> CReceiverSettings* { return Make<CMorvaneLowRateSynthesisedReceiverSettings>(int(kReceiverLowRateSynthesised)); },
     [](int m) -> CReceiverSettings* {
         return Make<CMorvaneLowRateSynthesisedReceiverSettings>(int(kReceiverLowRateSynthesised), m);
     }},
    {kReceiverHighRateSynthesised,
     [](const CReceiverSettings* s, int m) -> CReceiver* {
         return Make<CMorvaneLowRateSynthesisedReceiver>(int(kReceiverHighRateSynthesised), s, m);
     },
     []() -> CReceiverSettings* {
         return Make<CMorvaneLowRateSynthesisedReceiverSettings>(int(kReceiverHighRateSynthesised));
     },
     [](int m) -> CReceiverSettings* {
         return Make<CMorvaneLowRateSynthesisedReceiverSettings>(int(kReceiverHighRateSynthesised), m);
     }},
    {kReceiverLRD200B, [](const CReceiverSettings* s, int m) -> CReceiver* { return Make<CQuorumLRD200BReceiver>(s, m); },
     []() -> CReceiverSettings* { return Make<CQuorumLRD200BReceiverSettings>(); },
     [](int m) -> CReceiverSettings* { return Make<CQuorumLRD200BReceiverSettings>(m); }},
    {kReceiverExternal, [](const CReceiverSettings* s, int m) -> CReceiver* { return Make<CExternalReceiver>(s, m); },
     []() -> CReceiverSettings* { return Make<CExternalReceiverSettings>(); },
     [](int m) -> CReceiverSettings* {
         // The mode is applied in a second step here, where the other rows give it to the
         // constructor. Make can return null, hence the test before the call.
         auto* s = Make<CExternalReceiverSettings>();
         if (s) s->SetModeDefaults(m);
         return s;
     }},
    // The network receiver needs the secure transport a higher library registers; without it
    // the base behaviour, marked as a stand-in.
    {kReceiverD300,
     [](const CReceiverSettings* s, int m) -> CReceiver* {
         if (const auto factory = GetOrbitalD300TransportFactory()) {
             auto transport = factory();
             if (transport) return Make<COrbitalD300Receiver>(std::move(transport), s, m);
         }
         return Make<CStandInReceiver>(int(kReceiverD300), s, m);
     },
     []() -> CReceiverSettings* { return Make<COrbitalD300ReceiverSettings>(); },
     [](int m) -> CReceiverSettings* { return Make<COrbitalD300ReceiverSettings>(m); }},
};

// The numbers are those of CDownconverter::GetModelName. The makers take no arguments, because
// port name and device address are filled in later, by Configure, from the receiver settings.
const struct {
    int type;
    CDownconverter* (*make)();
} kDownconverterModels[] = {
    {0, [] () -> CDownconverter* { return Make<CWilmanco1702to137Downconverter>(); }},
    {2, [] () -> CDownconverter* { return Make<CQuorum1691to137Downconverter>(); }},
    {4, [] () -> CDownconverter* { return Make<CWilmanco1691to137Downconverter>(); }},
    {6, [] () -> CDownconverter* { return Make<CQuorumMETMFDownconverter>(); }},
    {7, [] () -> CDownconverter* { return Make<CLannionDC15554Downconverter>(); }},
    {8, [] () -> CDownconverter* { return Make<CLannionDC15482Downconverter>(); }},
    {9, [] () -> CDownconverter* { return Make<CQuorumLSBandDownconverter>(); }},
    {10, [] () -> CDownconverter* { return Make<CQuorum1702to137Downconverter>(); }},
    {11, [] () -> CDownconverter* { return Make<CDIRPFDC15487Downconverter>(); }},
    {12, [] () -> CDownconverter* { return Make<CDIRPFDC15501Downconverter>(); }},
    // 13 and 14 have no class of their own.
    {15, [] () -> CDownconverter* { return Make<CMorvaneRFM1691to137Downconverter>(); }},
    {16, [] () -> CDownconverter* { return Make<CMorvaneRFM1702to137Downconverter>(); }},
    {17, [] () -> CDownconverter* { return Make<CMorvaneRFMLSBandDownconverter>(); }},
    {18, [] () -> CDownconverter* { return Make<CNovellaDownconverter>(); }},
};

// Takes the table by reference so that it stays an array with a known length for the loop. The row
// struct has no name, so the return type is derived from the first element. The rows are static,
// so the pointer found stays valid. It compares the field "kind", which the downconverter table
// does not have.
template <class Table>
auto Find(const Table& table, int number) -> decltype(&table[0]) {
    for (const auto& row : table)
        if (row.kind == number) return &row;
    return nullptr;
}

}  // namespace

// Null has two causes the caller cannot tell apart: a kind without a row, or no memory for the
// object. A receiver that is returned belongs to the caller.
CReceiver* CreateReceiver(int kind, const CReceiverSettings* settings, int mode) {
    const auto* row = Find(kReceiverKinds, kind);
    return row ? row->make(settings, mode) : nullptr;
}

// Gives the settings as the class sets them up when no mode is known.
CReceiverSettings* CreateReceiverSettings(int kind) {
    const auto* row = Find(kReceiverKinds, kind);
    return row ? row->settings() : nullptr;
}

// Despite its name it takes no object to copy from: it makes new settings for the given mode,
// owned by the caller.
CReceiverSettings* CreateReceiverSettingsCopy(int kind, int mode) {
    const auto* row = Find(kReceiverKinds, kind);
    return row ? row->settingsForMode(mode) : nullptr;
}

// Searches its table directly, since the rows are keyed by "type" and Find looks for "kind". Type
// 9 gives a CQuorumLSBandDownconverter, whereas 1, 3, 5, 13 and 14 match no row and run through to
// the null at the end.
CDownconverter* CreateDownconverter(int type) {
    for (const auto& row : kDownconverterModels)
        if (row.type == type) return row.make();
    return nullptr;
}

}  // namespace halvarn
