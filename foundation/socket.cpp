/*
 * Opens, connects, reads and writes one socket descriptor and turns errno failures into numbers
 * from 10000 up. Create makes a socket and runs Init on it, which binds it and switches stream and
 * datagram sockets to non-blocking. Connect resolves a name to IPv4 and hands over to ConnectTo,
 * which applies the time-outs and connects. Read and Write loop until the whole buffer has moved
 * and judge an EAGAIN by nonBlocking_, which Attach and Init set to match the descriptor. The last
 * error is kept per thread, not per object, so fetch it on the same thread before another failure
 * replaces it.
 */
#include "foundation/socket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/format.h"

namespace halvarn {

namespace {

// Successful calls leave this as it was, so it means something only right after a call that
// reported failure.
thread_local int t_lastError = 0;

// A write on a non-blocking socket waits this long for room without any progress.
constexpr int kWriteStallLimitMs = 60000;

// Reads errno at once, so call it before any other system call, such as the fcntl that restores a
// socket's flags, can overwrite it.
void FailWithErrno() { t_lastError = CWizSyncSocket::MapErrno(errno); }

// A failed recv or send: an expired time-out on a blocking socket reads as a time-out.
void FailTransfer(bool nonBlocking) {
    // SO_RCVTIMEO and SO_SNDTIMEO expire with EAGAIN, the same value a non-blocking socket gives
    // when it is merely not ready. The socket's mode tells the two apart: 10060 when blocking,
    // 10035 through the number table otherwise.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && !nonBlocking)
        t_lastError = 10060;
    else
        FailWithErrno();
}

// Accepts dotted-decimal text only. A host name gives false, which is how Connect knows that it
// needs a lookup.
bool ParseIPv4(const std::string& text, in_addr* out) {
    return inet_pton(AF_INET, text.c_str(), out) == 1;
}

}  // namespace

CWizSyncSocket::CWizSyncSocket(int handle, int type) { Attach(handle, type); }

CWizSyncSocket::~CWizSyncSocket() { Close(); }

// Takes ownership: the destructor closes the handle unless Detach gives it away first. A handle
// already held is overwritten, not closed, so call Close or Detach before attaching another.
void CWizSyncSocket::Attach(int handle, int type) {
    handle_ = handle;
    type_ = type;
    nonBlocking_ = false;
    if (handle_ != kInvalid) {
        int flags = fcntl(handle_, F_GETFL);
        // The mode is read from the descriptor because it may have been set elsewhere, for
        // instance by Accept. If the flags can't be read, the socket counts as blocking.
        nonBlocking_ = flags != -1 && (flags & O_NONBLOCK) != 0;
    }
}

// The caller must close the returned handle from here on; the destructor then finds kInvalid and
// closes nothing.
int CWizSyncSocket::Detach() {
    int handle = handle_;
    handle_ = kInvalid;
    type_ = 0;
    return handle;
}

bool CWizSyncSocket::Create(int port, int backlog, int type, const std::string& localAddress,
                            const std::string& multicastGroup) {
    // A type other than kStream or kDatagram makes a raw socket with protocol 0.
    int sockType = type == kStream ? SOCK_STREAM : type == kDatagram ? SOCK_DGRAM : SOCK_RAW;
    int protocol = type == kStream ? IPPROTO_TCP : type == kDatagram ? IPPROTO_UDP : 0;
    int handle = socket(AF_INET, sockType | SOCK_CLOEXEC, protocol);
    if (handle < 0) {
        FailWithErrno();
        return false;
    }
    // The old socket is closed only once the new one exists, so a failed socket() call leaves the
    // object as it was.
    Close();
    handle_ = handle;
    type_ = type;
    nonBlocking_ = false;
    if (!Init(port, backlog, localAddress, multicastGroup)) {
        // Close can store an error of its own, so the reason Init failed is kept aside and put
        // back.
        int saved = t_lastError;
        Close();
        t_lastError = saved;
        return false;
    }
    return true;
}

bool CWizSyncSocket::Init(int port, int backlog, const std::string& localAddress,
                          const std::string& multicastGroup) {
    if (handle_ == kInvalid) {
        t_lastError = 10038;
        return false;
    }
    in_addr local{};
    // Without a local address the socket takes traffic on all IPv4 interfaces.
    local.s_addr = htonl(INADDR_ANY);
    if (!localAddress.empty() && !ParseIPv4(localAddress, &local)) {
        t_lastError = 10022;
        return false;
    }
    bool multicast = type_ == kDatagram && !multicastGroup.empty();
    in_addr group{};
    if (multicast) {
        int one = 1;
        // Has to precede bind to have an effect. It lets several sockets on this machine bind to
        // the same group and port.
        setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (!ParseIPv4(multicastGroup, &group)) {
            t_lastError = 10022;
            return false;
        }
    }
    if (type_ == kStream) {
        // A server that listens again on its port is not kept out by its own closed
        // connections lingering in TIME_WAIT.
        int one = 1;
        setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Linux filters received datagrams by the bound address, so a group member binds to the
    // group itself and uses the local address only to choose the interface it joins on.
    addr.sin_addr = multicast ? group : local;
    if (bind(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        FailWithErrno();
        return false;
    }
    if (type_ == kStream) {
        // With l_onoff at 0, close returns at once and the kernel still delivers unsent data in
        // the background.
        linger noLinger{0, 0};
        setsockopt(handle_, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
        int one = 1;
        setsockopt(handle_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        if (listen(handle_, backlog) != 0) {
            FailWithErrno();
            return false;
        }
    } else if (type_ == kDatagram) {
        if (multicast) {
            ip_mreq mreq{};
            mreq.imr_multiaddr = group;
            // The group is joined on the interface that owns the local address; with INADDR_ANY
            // the kernel chooses one.
            mreq.imr_interface = local;
            if (setsockopt(handle_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
                FailWithErrno();
                return false;
            }
        }
    } else {
        // Other types skip the switch to non-blocking below and stay blocking after the bind.
        return true;
    }
    // O_NONBLOCK is added to the flags already set so that those survive, and nonBlocking_ changes
    // only after the switch has succeeded.
    int flags = fcntl(handle_, F_GETFL);
    if (flags == -1 || fcntl(handle_, F_SETFL, flags | O_NONBLOCK) != 0) {
        FailWithErrno();
        return false;
    }
    nonBlocking_ = true;
    return true;
}

bool CWizSyncSocket::Connect(const char* host, int port, int receiveTimeout, int sendTimeout,
                             int connectTimeout, const std::function<bool()>& cancel) {
    if (host == nullptr) {
        t_lastError = 10022;
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!ParseIPv4(host, &addr.sin_addr)) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* result = nullptr;
        // Only the first IPv4 result is used. Lookup failures have their own code space rather
        // than errno, so they all become kHostNotFound.
        if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
            t_lastError = kHostNotFound;
            return false;
        }
        // Copy the address out before freeaddrinfo releases the list it sits in.
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        freeaddrinfo(result);
    }
    return ConnectTo(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, receiveTimeout, sendTimeout,
                     connectTimeout, cancel);
}

bool CWizSyncSocket::ConnectTo(const sockaddr* address, unsigned size, int receiveTimeout, int sendTimeout,
                               int connectTimeout, const std::function<bool()>& cancel) {
    // An open handle is reused with its options; a new one is made only when none is held, in the
    // family of the address. After a failed connect the handle stays open until Close or the
    // destructor.
    if (handle_ == kInvalid) {
        int handle = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (handle < 0) {
            FailWithErrno();
            return false;
        }
        handle_ = handle;
        nonBlocking_ = false;
    }
    if (receiveTimeout != 0) {
        // Milliseconds split into seconds and microseconds: 1500 becomes 1 s and 500000 us.
        timeval tv{receiveTimeout / 1000, (receiveTimeout % 1000) * 1000};
        setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (sendTimeout != 0) {
        timeval tv{sendTimeout / 1000, (sendTimeout % 1000) * 1000};
        setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    // Without a limit the connect runs in the socket's present mode, and cancel is not consulted.
    if (connectTimeout <= 0) {
        int rc;
        do {
            rc = connect(handle_, address, size);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            FailWithErrno();
            return false;
        }
        return true;
    }
    // Bounded connect: non-blocking connect, wait for the outcome, then blocking again.
    int flags = fcntl(handle_, F_GETFL);
    // The original flags are put back on every exit below, so nonBlocking_ needs no change here.
    fcntl(handle_, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(handle_, address, size);
    // EINPROGRESS only says that the handshake is under way. A result of 0 means it finished at
    // once, and the wait is skipped.
    if (rc != 0 && errno != EINPROGRESS) {
        FailWithErrno();
        fcntl(handle_, F_SETFL, flags);
        return false;
    }
    if (rc != 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectTimeout);
        for (;;) {
            // The time left is worked out anew in each round, so interrupted or shortened polls
            // can't stretch the total wait past connectTimeout.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                t_lastError = 10060;
                fcntl(handle_, F_SETFL, flags);
                return false;
            }
            if (cancel && cancel()) {
                t_lastError = MapErrno(ECANCELED);
                fcntl(handle_, F_SETFL, flags);
                return false;
            }
            pollfd pfd{handle_, POLLOUT, 0};
            // With a cancel callback the wait is cut into slices of at most 100 ms: 250 ms left
            // gives polls of about 100, 100 and 50. Without one a single poll covers the rest.
            int n = poll(&pfd, 1, static_cast<int>(cancel ? std::min<long long>(left, 100) : left));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                FailWithErrno();
                fcntl(handle_, F_SETFL, flags);
                return false;
            }
            if (n > 0) break;
        }
        // A writable socket means the attempt has ended, not that it succeeded; SO_ERROR holds the
        // outcome, 0 for connected.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(handle_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            t_lastError = MapErrno(err);
            fcntl(handle_, F_SETFL, flags);
            return false;
        }
    }
    fcntl(handle_, F_SETFL, flags);
    return true;
}

// Returns a bare handle that the caller owns and must Attach or close. On a non-blocking listener
// with no connection waiting it returns kInvalid with error 10035.
int CWizSyncSocket::Accept() {
    if (handle_ == kInvalid) {
        t_lastError = 10038;
        return kInvalid;
    }
    // An accepted socket keeps the listening socket's blocking mode, as its readers expect.
    int handle = accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC | (nonBlocking_ ? SOCK_NONBLOCK : 0));
    if (handle < 0) {
        FailWithErrno();
        return kInvalid;
    }
    return handle;
}

// Returns size once the buffer is full, 0 when the peer has closed before that, and -1 on an
// error. Bytes that came in before a close or an error are in the buffer but not counted in the
// result.
int CWizSyncSocket::Read(void* buffer, int size) {
    if (handle_ == kInvalid) {
        t_lastError = 10038;
        return -1;
    }
    char* p = static_cast<char*>(buffer);
    int got = 0;
    while (got < size) {
        ssize_t n = recv(handle_, p + got, static_cast<size_t>(size - got), 0);
        if (n > 0) {
            got += static_cast<int>(n);
        } else if (n == 0) {
            return 0;
        } else if (errno == EINTR) {
            continue;
        } else {
            FailTransfer(nonBlocking_);
            return -1;
        }
    }
    return size;
}

// Returns length once the kernel has accepted all the data, which does not yet mean that the peer
// has received it.
int CWizSyncSocket::Write(const void* data, int length) {
    if (handle_ == kInvalid) {
        t_lastError = 10038;
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
        // SIGPIPE, whose default action ends the process.
        ssize_t n = send(handle_, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n == 0) {
            return 0;
        } else if (errno == EINTR) {
            continue;
        } else if ((errno == EAGAIN || errno == EWOULDBLOCK) && nonBlocking_) {
            // A full send buffer is no error on a non-blocking socket: wait for room, so a
            // whole-buffer write never drops the rest of its data.
            pollfd pfd{handle_, POLLOUT, 0};
            // The limit starts afresh with each poll, so a slow peer that keeps taking data can
            // hold a long write for more than 60 seconds in total. A signal just leads back to
            // send.
            int r = poll(&pfd, 1, kWriteStallLimitMs);
            if (r == 0) {
                t_lastError = 10060;
                return -1;
            }
            if (r < 0 && errno != EINTR) {
                FailWithErrno();
                return -1;
            }
        } else {
            FailTransfer(nonBlocking_);
            return -1;
        }
    }
    return length;
}

// Asks the kernel without consuming anything; 0 means no data is waiting, -1 an error.
int CWizSyncSocket::GetBytesAvailable() {
    int count = 0;
    if (handle_ == kInvalid) {
        t_lastError = 10038;
        return -1;
    }
    if (ioctl(handle_, FIONREAD, &count) != 0) {
        FailWithErrno();
        return -1;
    }
    return count;
}

// The value goes to the kernel as an int, so options that take a struct, such as the time-outs,
// don't fit here. It returns setsockopt's 0 or -1, not a bool.
int CWizSyncSocket::SetOption(int level, int option, int value) {
    int rc = setsockopt(handle_, level, option, &value, sizeof value);
    if (rc != 0) FailWithErrno();
    return rc;
}

// The handle is forgotten even if close fails, because Linux frees the descriptor anyway and a
// second close could hit one reused by another thread. Closing twice is harmless and returns true.
bool CWizSyncSocket::Close() {
    bool ok = true;
    if (handle_ != kInvalid) {
        if (close(handle_) != 0) {
            FailWithErrno();
            ok = false;
        }
    }
    handle_ = kInvalid;
    type_ = 0;
    nonBlocking_ = false;
    return ok;
}

int CWizSyncSocket::GetLastError() { return t_lastError; }
void CWizSyncSocket::SetLastError(int error) { t_lastError = error; }

namespace {

// The socket error numbers that have a name of their own; any other errno value e maps to
// 10000 + e.
struct NumberedErrno {
    int err;
    int number;
};
// Order matters for the way back: 10058 appears twice, and ErrnoOfNumber returns the first match,
// EPIPE. EWOULDBLOCK needs no entry because it equals EAGAIN on Linux.
constexpr NumberedErrno kNumbered[] = {
    {EINTR, 10004},        {EBADF, 10009},         {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},        {EAGAIN, 10035},       {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},     {ECONNABORTED, 10053}, {ECONNRESET, 10054},
    {ENOBUFS, 10055},      {EISCONN, 10056},       {ENOTCONN, 10057},     {EPIPE, 10058},
    {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};
constexpr int kLastErrno = 4095;

// The errno value a socket error number stands for; 0 when none.
int ErrnoOfNumber(int number) {
    // Table numbers win over the 10000 + e rule, so 10061 gives ECONNREFUSED and not errno 61.
    for (const NumberedErrno& n : kNumbered)
        if (n.number == number) return n.err;
    if (number <= 10000 || number > 10000 + kLastErrno) return 0;
    const int err = number - 10000;
    // MapErrno never yields 10000 + e for an errno in the table. On Linux EAGAIN is 11 and maps to
    // 10035, so 10011 stands for nothing.
    for (const NumberedErrno& n : kNumbered)
        if (n.err == err) return 0;  // that errno has a number of its own
    return err;
}

}  // namespace

// ECANCELED has no entry and is 125 on Linux, so a cancelled connect reports 10125.
int CWizSyncSocket::MapErrno(int err) {
    if (err == 0) return 0;
    for (const NumberedErrno& n : kNumbered)
        if (n.err == err) return n.number;
    return 10000 + err;
}

std::string CWizSyncSocket::GetErrorText(int error) {
    // These fixed texts come first, which also keeps kHostNotFound, 11001, from being read as
    // 10000 plus an errno of 1001.
    switch (error) {
    case 10014: return "Invalid buffer";
    case 10038: return "Non-existent socket";
    case 10040: return "Buffer too small";
    case 10050: return "Network subsystem failure";
    case 10052: return "Connection reset";
    case 10053: return "Connection aborted";
    case 10054: return "Connection reset by host";
    case 10057: return "Socket not connected";
    case 10058: return "Socket shut down";
    case 10060: return "Connection dropped due to timeout";
    case 10093: return "Windows Sockets not initialised";
    case kHostNotFound: return "Host not found";
    default: break;
    }
    // Any other number of a system error reads as the system's words for it ("Connection
    // refused"): the bare number means nothing to an operator on this system.
    if (const int err = ErrnoOfNumber(error)) {
        // The GNU strerror_r returns a pointer that may lead to a constant string instead of
        // buffer, so use the result, not the buffer.
        char buffer[256];
        return ::strerror_r(err, buffer, sizeof buffer);
    }
    return StrFormat("Unknown error %d", error);
}

}  // namespace halvarn
