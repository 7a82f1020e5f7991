// The packet class of each APID of the Metop AHRPT downlink.
#include <new>

#include "orbits/ahrpt_admin_packet.h"
#include "orbits/ahrpt_packet.h"

namespace halvarn {

namespace {

// Each instantiation has the same signature whatever class it builds, so its address fits Maker
// and one table can serve all packet classes.
template <class T>
CAHRPTPacket* Make(bool headers) {
    // When memory for the object runs out this gives null instead of throwing, the same answer
    // callers get for an unknown APID.
    return new (std::nothrow) T(headers);
}

using Maker = CAHRPTPacket* (*)(bool);

// The switch takes single APIDs first and the range tests take the rest: 145 is settled in the
// switch, which is why the image ranges stop at 144 and resume at 146.
Maker MakerOf(int apid) {
    auto in = [apid](int low, int high) { return apid >= low && apid <= high; };
    switch (apid) {
        case 1: return &Make<CAHRPTSatellitePacket>;
        case 2: return &Make<CAHRPTGRASNavigationRealTimePacket>;
        case 3: return &Make<CAHRPTGRASNavigationReducedPacket>;
        case 6: return &Make<CAHRPTAdminPacket>;
        case 34: return &Make<CAHRPTMHSPacket>;
        case 35: return &Make<CAHRPTADCSPacket>;
        case 37: return &Make<CAHRPTSEMPacket>;
        case 38: return &Make<CAHRPTHIRS4Packet>;
        case 39: return &Make<CAHRPTAMSUA1Packet>;
        case 40: return &Make<CAHRPTAMSUA2Packet>;
        case 103:
        case 104: return &Make<CAHRPTAVHRRHRPacket>;
        case 130:
        case 135:
        case 140:
        case 145: return &Make<CAHRPTIASISpectrumPacket>;
        case 160: return &Make<CAHRPTIASISpectrumVerificationPacket>;
        case 180: return &Make<CAHRPTIASIAuxiliaryPacket>;
        case 384: return &Make<CAHRPTGOME2Packet>;
        case 448:
        case 480: return &Make<CAHRPTGRASMeasurementPacket>;
        default: break;
    }
    // 150 lies among the image APIDs and is made as one.
    if (in(141, 144) || in(146, 159) || in(161, 179) || in(181, 210)) return &Make<CAHRPTIASIImagePacket>;
    // The echo and noise APIDs interleave and leave gaps: 222, 223, 230, 231, 238 and 239 match no
    // test and end as null.
    if (in(211, 213) || apid == 216 || in(220, 221)) return &Make<CAHRPTASCATNominalEchoPacket>;
    if (in(214, 215) || in(217, 219) || in(224, 229) || in(232, 237)) return &Make<CAHRPTASCATNominalNoisePacket>;
    if (in(240, 245) || in(248, 253)) return &Make<CAHRPTASCATRawPacket>;
    return nullptr;
}

}  // namespace

CAHRPTPacket* CreateAHRPTPacket(int apid, bool headers) {
    const Maker maker = MakerOf(apid);
    return maker ? maker(headers) : nullptr;
}

// The caller owns the returned packet. Null means an unknown APID, no memory, or bytes that Set
// refused; in the last case the packet is deleted here, so nothing is left to release.
CAHRPTPacket* CreateAHRPTPacketFromBytes(int apid, const void* bytes, uint64_t length, bool headers) {
    CAHRPTPacket* packet = CreateAHRPTPacket(apid, headers);
    if (packet && !packet->Set(bytes, length, true)) {
        delete packet;
        return nullptr;
    }
    return packet;
}

}  // namespace halvarn
