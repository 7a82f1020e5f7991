#pragma once
// What the alarm mail queues of the process share to keep their mails on disk.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "foundation/mail_spool.h"

namespace halvarn {

class CAlarmMailQueue;

// Every queue keeps its mails through one spool folder: its writes, loads and removals go one
// at a time under this lock, so that no two take one number.
std::mutex& AlarmMailKeepLock();
// Under that lock: the kept mails a queue of this process has queued, by their files, so that
// none goes twice.
std::map<std::string, const CAlarmMailQueue*>& ClaimedAlarmMails();
// A kept mail's key in those claims.
std::string KeptAlarmMailFile(const CMailSpool& spool, uint64_t number);

}  // namespace halvarn
