#pragma once
// A thin socket: a listening stream socket or a bound datagram socket (optionally joined
// to a multicast group), both non-blocking, or a blocking stream socket connected to a server
// (IPv4, or IPv6 through ConnectTo).
// Reads and writes move whole buffers. Failures leave a Winsock-style error number (mapped
// from errno) in CWizSyncSocket::GetLastError for log lines.
#include <sys/socket.h>

#include <functional>
#include <string>

namespace halvarn {

class CWizSyncSocket {
public:
    enum { kStream = 1, kDatagram = 2 };
    static constexpr int kInvalid = -1;
    // The error number of a host name that could not be looked up (Winsock's).
    static constexpr int kHostNotFound = 11001;

    explicit CWizSyncSocket(int handle = kInvalid, int type = kStream);
    ~CWizSyncSocket();
    CWizSyncSocket(const CWizSyncSocket&) = delete;
    CWizSyncSocket& operator=(const CWizSyncSocket&) = delete;

    void Attach(int handle, int type);
    // Gives up the handle without closing it.
    int Detach();

    bool Create(int port, int backlog, int type, const std::string& localAddress = {},
                const std::string& multicastGroup = {});
    bool Init(int port, int backlog, const std::string& localAddress = {},
              const std::string& multicastGroup = {});
    // Time-outs in milliseconds, 0 for none. connectTimeout bounds the connect itself, which
    // cancel, when given, ends sooner (looked at every 100 ms).
    bool Connect(const char* host, int port, int receiveTimeout = 0, int sendTimeout = 0,
                 int connectTimeout = 0, const std::function<bool()>& cancel = {});
    // The same to an address of any family (IPv4 or IPv6), looked up already.
    bool ConnectTo(const sockaddr* address, unsigned size, int receiveTimeout = 0, int sendTimeout = 0,
                   int connectTimeout = 0, const std::function<bool()>& cancel = {});
    int Accept();

    int Read(void* buffer, int size);
    int Write(const void* data, int length);
    int GetBytesAvailable();
    int SetOption(int level, int option, int value);
    bool Close();

    int GetHandle() const { return handle_; }
    int GetType() const { return type_; }
    bool IsOpen() const { return handle_ != kInvalid; }

    // The socket error of the calling thread's last failed call (Winsock numbering).
    static int GetLastError();
    static void SetLastError(int error);
    // Winsock number for an errno value.
    static int MapErrno(int err);
    // A short text for a socket error number: the table's words, else the system's words for
    // the errno value the number stands for, else "Unknown error <number>".
    static std::string GetErrorText(int error);

private:
    bool nonBlocking_ = false;
    int handle_ = kInvalid;
    int type_ = kStream;
};

}  // namespace halvarn
