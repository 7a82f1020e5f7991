/*
 * Derives what the program asks of a lightning file from its name, mostly from the product part
 * that GetProductField cuts out and the MTG name rules translate. Codes, the source and coverage
 * texts and the time are kept in members and worked out again when useCache is false. Codes and
 * the time carry a separate known flag, while the texts count as unknown as long as they are
 * empty.
 */
#include "missions/mtg_li_file.h"

#include <cstdio>

#include "missions/mtg_names.h"

namespace halvarn {

CMTGLIFile::CMTGLIFile() { SetClassCode(kMTGLIFile); }

// Goes through the default constructor first, so the class code is set before the copy.
CMTGLIFile::CMTGLIFile(const CMTGLIFile& other) : CMTGLIFile() { CopyFrom(other); }

CMTGLIFile& CMTGLIFile::operator=(const CMTGLIFile& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

CMTGLIFile::~CMTGLIFile() = default;

bool CMTGLIFile::Open(const std::string& path, bool deleteOnClose) {
    if (!CAcquiredFile::Open(path, deleteOnClose)) return false;
    if (m_pFile) {
        std::fclose(m_pFile);
        // Cleared so that the closed handle is not used or closed a second time through this
        // member.
        m_pFile = nullptr;
    }
    return true;
}

bool CMTGLIFile::GetProductField(std::string* part) const { return MTGProductPart(m_strName, part); }

int32_t CMTGLIFile::GetServiceCode(bool useCache) {
    // -1 is also a finished answer, so the flag and not the value tells whether the name was read.
    if (!useCache || !m_bServiceCodeKnown) {
        std::string part;
        m_nServiceCode = GetProductField(&part) ? MTGLIServiceCode(part) : -1;
        m_bServiceCodeKnown = true;
    }
    return m_nServiceCode;
}

std::string CMTGLIFile::GetServiceName(bool useCache) { return MTGLIServiceName(GetServiceCode(useCache)); }

std::string CMTGLIFile::GetSourceName(bool useCache) {
    if (!useCache || m_strSourceName.empty()) {
        std::string part;
        m_strSourceName = GetProductField(&part) ? MTGLISourceName(part) : std::string();
        // An instrument or level other than LI level 2 leaves the text empty, and the base's
        // answer is taken.
        if (m_strSourceName.empty()) m_strSourceName = CAcquiredFile::GetSourceName(useCache);
    }
    return m_strSourceName;
}

int32_t CMTGLIFile::GetTypeCode(bool useCache) {
    if (!useCache || !m_bTypeCodeKnown) {
        std::string part;
        m_nTypeCode = GetProductField(&part) ? MTGLITypeCode(part) : -1;
        m_bTypeCodeKnown = true;
    }
    return m_nTypeCode;
}

std::string CMTGLIFile::GetTypeName(bool withCode, bool, bool useCache) {
    return MTGLIFileTypeName(GetTypeCode(useCache), withCode);
}

std::string CMTGLIFile::GetSubtypeName(bool useCache) {
    if (!useCache || m_strSubtypeName.empty()) {
        std::string part;
        m_strSubtypeName = GetProductField(&part) ? MTGLICoverageName(part) : std::string();
        if (m_strSubtypeName.empty()) m_strSubtypeName = CAcquiredFile::GetSubtypeName(useCache);
    }
    return m_strSubtypeName;
}

bool CMTGLIFile::GetNextProductName(std::string* out, bool useCache) {
    if (!out) return false;
    // With a name already listed the call goes straight to the base, as it does when the file name
    // holds no product code.
    if (m_productNames.empty()) {
        out->clear();
        std::string part;
        if (GetProductField(&part)) *out = MTGLIProductName(part);
        if (!out->empty()) {
            // The single name, returned now: the next call ends the enumeration.
            m_productNames.push_back(*out);
            m_nProductCursor = 1;
            return true;
        }
    }
    return CAcquiredFile::GetNextProductName(out, useCache);
}

int32_t CMTGLIFile::GetSpacecraftCode(bool useCache) {
    if (!useCache || !m_bSpacecraftCodeKnown) {
        std::string part;
        m_nSpacecraftCode = GetProductField(&part) ? MTGSpacecraftCode(part) : -1;
        m_bSpacecraftCodeKnown = true;
    }
    return m_nSpacecraftCode;
}

int64_t CMTGLIFile::GetTime(bool useCache) {
    if (!useCache || !m_bDataTimeKnown) {
        int64_t time = 0;
        // A valid name time wins; otherwise a positive time already held is kept, and the time
        // stamp is the last resort.
        if (MTGNameTime(m_strName, &time)) m_nDataTime = time;
        else if (m_nDataTime <= 0) m_nDataTime = GetTimeStamp();
        m_bDataTimeKnown = true;
    }
    return m_nDataTime;
}

}  // namespace halvarn
