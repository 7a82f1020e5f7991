/*
 * Downloads a URL into a temporary file through libcurl and renames it over the target once
 * everything has succeeded. Download sets up the transfer, and WriteBody receives the body in
 * pieces, recording in the shared Sink how much was written and why it stopped. After the transfer
 * those flags, the curl result and the HTTP status are combined into one reason text. An empty
 * reason means success; otherwise the temporary file is removed.
 */
#include "platform/download_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace halvarn {

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Lives on Download's stack for the length of the transfer. The two flags keep the cause of a
// stop, which curl itself reports only as a write error.
struct Sink {
    int fd = -1;
    uint64_t written = 0;
    uint64_t cap = 0;
    bool overflow = false;
    bool writeFailed = false;
};

// Returning anything other than n makes curl abort the transfer. A piece that would cross the cap
// is refused whole: with a cap of 100 and 90 written, a piece of 20 writes nothing.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // A body without a declared length is capped here.
    if (sink->written + n > sink->cap) {
        sink->overflow = true;
        return 0;
    }
    size_t done = 0;
    // write may take only part of the data, so the rest is offered again; an interrupted call is
    // simply repeated.
    while (done < n) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            sink->writeFailed = true;
            return 0;
        }
        done += size_t(w);
    }
    sink->written += n;
    return n;
}

// Runs once per process, even when several threads start their first download together.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool CDownloadSession::Download(const std::string& url, const std::string& target, std::string* error) const {
    if (url.empty()) return Fail(error, "no address");
    if (target.empty()) return Fail(error, "no target file");
    GlobalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Fail(error, "cannot start a transfer");

    // The temporary file beside the target, so the final rename stays on one file system.
    const size_t slash = target.find_last_of('/');
    // "a.bin" gives ".", "/a.bin" gives "/", and "/x/a.bin" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string pattern = folder + "/.download-XXXXXX";
    // mkostemp overwrites the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Sink sink;
    sink.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (sink.fd < 0) return Fail(error, std::string("cannot create a temporary file: ") + std::strerror(errno));
    ::fchmod(sink.fd, 0644);  // an element file others may read, like any other download
    sink.cap = limits_.maxBytes;
    const std::string temporary(name.data());

    CURL* c = curl.get();
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // curl reads these options through variadic arguments as long, which is why the limits are
    // declared long.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits_.maxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.c_str());
    // Refuses a body whose declared length is too large before it is transferred; WriteBody covers
    // the others.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.stallBytesPerSecond);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.stallSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Always a fresh copy: no cached answer.
    struct curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(c);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Data is flushed and the descriptor closed before the rename, so a late write error still
    // keeps the old target. Both run whatever the result, so the descriptor is not leaked.
    const bool synced = ::fsync(sink.fd) == 0;
    const bool closed = ::close(sink.fd) == 0;

    std::string why;
    if (result != CURLE_OK) {
        // The sink's flags are tested before curl's own message, which would only speak of a
        // failed write.
        if (sink.overflow || result == CURLE_FILESIZE_EXCEEDED) why = "the file is larger than the limit";
        else if (sink.writeFailed) why = "cannot write the temporary file";
        else why = message[0] ? message : curl_easy_strerror(result);
    } else if (status < 200 || status > 299) {
        // curl counts a 404 with its error page as a successful transfer, so the status needs its
        // own test.
        why = "the server answered " + std::to_string(status);
    } else if (!synced || !closed) {
        why = "cannot write the temporary file";
    } else if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        why = std::string("cannot replace the file: ") + std::strerror(errno);
    }
    if (!why.empty()) {
        ::unlink(temporary.c_str());
        return Fail(error, why);
    }
    return true;
}

}  // namespace halvarn
