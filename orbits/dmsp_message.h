#pragma once
// The two text messages of the DMSP stream, each a 256-byte unit of text: the SSP analysis
// (CDMSPSSPMessage) and the DMDM message (CDMSPDMDMMessage).
#include <cstdint>
#include <string>

#include "foundation/data_unit.h"

namespace halvarn {

class CDMSPMessage : public CDataUnit {
public:
    static constexpr uint64_t kSize = 256;

    // Copies the text up to its first zero byte, at most the buffer's size; the rest of that
    // count is zeros. The fill position is the given length, at most the buffer's size; false
    // when text was dropped.
    bool Set(const void* text, uint64_t length, bool final) override;
    bool SetText(const char* text) { return Set(text, kSize, true); }
    // The text up to the fill position or the first zero byte; false when there is none.
    bool GetText(std::string* text) const;

protected:
    explicit CDMSPMessage(bool clearWhole) : CDataUnit(kSize), m_bClearWhole(clearWhole) {}

private:
    bool m_bClearWhole;
};

class CDMSPSSPMessage : public CDMSPMessage {
public:
    CDMSPSSPMessage() : CDMSPMessage(true) {}
};

class CDMSPDMDMMessage : public CDMSPMessage {
public:
    CDMSPDMDMMessage() : CDMSPMessage(false) {}
};

}  // namespace halvarn
