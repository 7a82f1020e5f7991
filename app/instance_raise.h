#pragma once
// The running program's window is brought forward by a second start: the instance that holds
// the single-instance lock listens on a local socket in the user's private runtime folder, and
// a refused second start asks it over that socket. Only a peer of the same user is heard.
#include <string>

namespace halvarn {

class CRaiseRequestChannel {
public:
    CRaiseRequestChannel() = default;
    ~CRaiseRequestChannel();
    CRaiseRequestChannel(const CRaiseRequestChannel&) = delete;
    CRaiseRequestChannel& operator=(const CRaiseRequestChannel&) = delete;

    // The socket's path: "Halvarn.raise" in $XDG_RUNTIME_DIR when it is a private folder of
    // this user's, else in the configuration folder's "Morvane".
    static std::string DefaultPath();

    // Listens at path (a stale socket there is replaced: only the lock holder listens). The
    // listening socket is non-blocking; false when it cannot be made.
    bool Listen(const std::string& path);
    int Descriptor() const { return fd_; }
    // Takes every waiting connection; true when one of them, from this user, asked to raise.
    // The asker is told it was raised only when willRaise.
    bool TakeRequests(bool willRaise);

    // From a second start: asks the instance listening at path to raise its window and waits
    // up to timeoutMs for its answer. True when it said it did.
    static bool AskToRaise(const std::string& path, int timeoutMs);

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace halvarn
