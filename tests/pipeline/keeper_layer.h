#pragma once
// The transport layer's stand-in at the top of a frame processor chain: keeps the packets per
// APID and notes the end of data.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "pipeline/forge_expect.h"
#include "layers/layer_test_support.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"

namespace halvarn::test {

class KeeperLayer : public SinkLayer {
public:
    KeeperLayer() : SinkLayer("Keeper", "KEEP", 5) {}
    ~KeeperLayer() override { StopWorker(); }
    bool ProcessJob(CLayerJob* job, bool result) override {
        if (!job) job = m_pCurrentJob;
        auto* t = dynamic_cast<CTransportLayerJob*>(job);
        if (t && t->m_bEndOfData) {
            endOfData = true;
        } else if (t && t->m_pDataUnit) {
            auto* p = static_cast<CCPPDU*>(t->m_pDataUnit);
            uint16_t apid = 0;
            p->GetAPID(&apid);
            std::lock_guard<std::mutex> lock(mutex);
            packets[apid].emplace_back(p->GetBuffer(), p->GetBuffer() + p->GetPosition());
        }
        return CLayer::ProcessJob(job, result);
    }
    // The kept packets under the channels of like. The channel is not part of the packet: the
    // forge's APIDs are unique per channel.
    Packets ByChannel(const Packets& like) {
        std::lock_guard<std::mutex> lock(mutex);
        Packets out;
        for (const auto& [key, list] : like) {
            auto it = packets.find(key.second);
            if (it != packets.end()) out[key] = it->second;
        }
        return out;
    }

    std::mutex mutex;  // guards packets
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> packets;
    std::atomic<bool> endOfData{false};
};

}  // namespace halvarn::test
