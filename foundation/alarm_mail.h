#pragma once
// One alarm e-mail as the alarm mail queue holds it.
#include <cstdint>
#include <string>

#include "foundation/mail_spool.h"

namespace halvarn {

struct AlarmMail {
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
    // A mail kept on disk: its file (number not 0), the body sent from there.
    TSpooledMail kept;
    // Its place in the order raised, given by the queue: a lower one goes first.
    uint64_t order = 0;
};

}  // namespace halvarn
