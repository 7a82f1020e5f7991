// Host names are looked up within a bounded time, so a name server that does not answer holds
// up no layer's stop; the lookup runs on a thread of its own, and a stop gives it up at once.
#include "foundation/host_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net_test_util.h"

namespace halvarn {
namespace {

int SlowLookup(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return ::getaddrinfo(host, service, hints, result);
}

int FailingLookup(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }

std::string Dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

TEST(HostLookupThreads, NamesAddressesAndALookupThatTakesTooLong) {
    sockaddr_in a{};
    std::string error;
    ASSERT_TRUE(LookupHostBounded("127.0.0.1", 5000, 100, &a, &error, FailingLookup));  // no lookup needed
    EXPECT_EQ(Dotted(a), "127.0.0.1:5000");
    ASSERT_TRUE(LookupHostBounded("localhost", 80, 5000, &a, &error)) << error;
    EXPECT_EQ(Dotted(a), "127.0.0.1:80");

    EXPECT_FALSE(LookupHostBounded("receiver.example", 80, 5000, &a, &error, FailingLookup));
    EXPECT_EQ(error, std::string("Host not found: ") + gai_strerror(EAI_NONAME));
    // The caller goes on after the bound; the late answer is dropped.
    EXPECT_FALSE(LookupHostBounded("localhost", 80, 100, &a, &error, SlowLookup));
    EXPECT_EQ(error, "Host name lookup took longer than 0.1 s: localhost");

    // A stop while the name server is awaited ends the wait well before the lookup or the bound.
    const auto start = std::chrono::steady_clock::now();
    const auto stopped = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(200); };
    EXPECT_FALSE(LookupHostBounded("localhost", 80, 60000, &a, &error, SlowLookup, stopped));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(error, "Host name lookup given up: localhost");
    // A stop asked for nothing holds up no answer.
    ASSERT_TRUE(LookupHostBounded("localhost", 25, 5000, &a, &error, ::getaddrinfo, [] { return false; })) << error;
    EXPECT_EQ(Dotted(a), "127.0.0.1:25");
}

// A name server that is out (answers late, and then with a failure) until told otherwise.
std::atomic<bool> g_outage{true};
std::atomic<int> g_asked{0};
int OutageLookup(const char*, const char* service, const addrinfo* hints, addrinfo** result) {
    ++g_asked;
    if (g_outage) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return EAI_AGAIN;
    }
    return ::getaddrinfo("127.0.0.1", service, hints, result);
}

std::vector<std::string> Texts(const std::vector<sockaddr_storage>& addresses) {
    std::vector<std::string> texts;
    for (const sockaddr_storage& a : addresses)
        texts.push_back(AddressText(a) + ":" + std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port)));
    return texts;
}

// A name that stands for an IPv6 and an IPv4 address gives both, in the resolver's order, each
// with the port; an address gives itself.
TEST(HostLookupThreads, EveryAddressInTheResolversOrder) {
    CHostLookup lookup;
    std::vector<sockaddr_storage> addresses;
    std::string error;
    ASSERT_TRUE(lookup.Lookup("localhost", 4000, 5000, &addresses, &error, test::StockLocalhostLookup)) << error;
    EXPECT_EQ(Texts(addresses), (std::vector<std::string>{"::1:4000", "127.0.0.1:4000"}));
    ASSERT_TRUE(lookup.Lookup("::1", 25, 100, &addresses, &error, FailingLookup));
    EXPECT_EQ(Texts(addresses), std::vector<std::string>{"::1:25"});
}

TEST(HostLookupThreads, NoAnswerOlderThanTheCall) {
    CHostLookup lookup;
    std::vector<sockaddr_storage> addresses;
    std::string error;
    // The outage outlasts the bound; the next call, after it ended, is not given its answer.
    g_outage = true;
    g_asked = 0;
    EXPECT_FALSE(lookup.Lookup("receiver.example", 80, 100, &addresses, &error, OutageLookup));
    EXPECT_EQ(error, "Host name lookup took longer than 0.1 s: receiver.example");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the lookup has finished
    g_outage = false;
    ASSERT_TRUE(lookup.Lookup("receiver.example", 80, 5000, &addresses, &error, OutageLookup)) << error;
    EXPECT_EQ(Texts(addresses), std::vector<std::string>{"127.0.0.1:80"});
    EXPECT_EQ(g_asked, 2);
    // One still under way is waited for again, not asked twice.
    g_outage = true;
    g_asked = 0;
    EXPECT_FALSE(lookup.Lookup("receiver.example", 80, 100, &addresses, &error, OutageLookup));
    EXPECT_FALSE(lookup.Lookup("receiver.example", 80, 5000, &addresses, &error, OutageLookup));
    EXPECT_EQ(error, std::string("Host not found: ") + gai_strerror(EAI_AGAIN));
    EXPECT_EQ(g_asked, 1);
}

// A name server that answers after the caller's bound, as a resolver does whose first name
// server does not answer: the addresses it found serve the next call, which asks no name
// server again; a failure it found does not (above).
TEST(HostLookupThreads, ALateAnswerThatFoundTheHostServesTheNextCall) {
    CHostLookup lookup;
    std::vector<sockaddr_storage> addresses;
    std::string error;
    EXPECT_FALSE(lookup.Lookup("localhost", 80, 100, &addresses, &error, SlowLookup));
    EXPECT_EQ(error, "Host name lookup took longer than 0.1 s: localhost");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the lookup has found it
    ASSERT_TRUE(lookup.Lookup("localhost", 80, 100, &addresses, &error, FailingLookup)) << error;
    EXPECT_EQ(Texts(addresses), std::vector<std::string>{"127.0.0.1:80"});
    // Used once: the call after asks again.
    EXPECT_FALSE(lookup.Lookup("localhost", 80, 5000, &addresses, &error, FailingLookup));
    EXPECT_EQ(error, std::string("Host not found: ") + gai_strerror(EAI_NONAME));
}

}  // namespace
}  // namespace halvarn
