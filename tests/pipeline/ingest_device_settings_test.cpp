/*
 * Settings records and devices are created here from a type number, and the tests pin down which
 * values belong to which type. A record carries both the TCP and the UDP fields whatever its type,
 * so validation, comparison, copying and storage must each pick out the group that counts. A
 * record goes from its factory to the device factory, which uses it only when the types match. The
 * registry tests save and load under the current user's root and compare the value names found
 * there.
 */
#include "pipeline/ingest_device_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "foundation/registry_helpers.h"
#include "pipeline/ingest_device.h"
#include "support/registry_value_names.h"

namespace halvarn {
namespace {

TEST(IngestDeviceTypes, NamesAndFactories) {
    // `made` tells whether both factories must return an object. An unknown type still has a name,
    // "(unknown)", so callers can print it without a check, but it yields null from either
    // factory.
    const struct { int type; const char* name; bool made; } cases[] = {
        {2, "Morvane USB LRIT interface", true},
        {3, "Morvane USB HRIT interface", true},
        {101, "Quorum LRD-200B receiver USB interface", true},
        {200, "TCP/IP stream", true},
        {201, "UDP/IP stream", true},
        {7, "(unknown)", false},
        {-1, "(unknown)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetIngestDeviceTypeName(c.type), c.name) << c.type;
        std::unique_ptr<CIngestDeviceSettings> s(CreateIngestDeviceSettings(c.type));
        // For types 7 and -1 the record is null, and null is what the device factory receives. It
        // has to turn the type down without reading the settings.
        std::unique_ptr<CIngestDevice> d(CreateIngestDevice(c.type, s.get()));
        EXPECT_EQ(s != nullptr, c.made) << c.type;
        EXPECT_EQ(d != nullptr, c.made) << c.type;
        if (s) {
            EXPECT_EQ(s->GetType(), c.type);
            EXPECT_EQ(s->GetTypeName(), c.name);
        }
        if (s && (c.type == kIngestDeviceTCPIP || c.type == kIngestDeviceUDPIP)) {
            // New network settings are packed and word aligned, and do not validate until a
            // port is entered.
            EXPECT_TRUE(s->m_bPacked);
            EXPECT_TRUE(s->m_bWordAligned);
            EXPECT_EQ(s->m_nTCPIPPort, 0);
            EXPECT_EQ(s->m_nUDPIPPort, 0);
            EXPECT_TRUE(s->m_bUDPIPAnyInterface);
            EXPECT_FALSE(s->Validate());
        }
        if (d) {
            EXPECT_TRUE(d->IsType(c.type));
        }
    }
}

// Both kinds accept ports 1 to 65534, so 0, negative numbers and 65535 fail. A host is needed only
// by a TCP client, an interface only when "any interface" is off, and a group only for multicast.
TEST(IngestDeviceSettings, ValidationCases) {
    struct Case {
        const char* what;
        int type;
        bool server;
        const char* host;
        int port;
        bool multicast, anyInterface;
        const char* iface;
        const char* group;
        bool valid;
    };
    const Case cases[] = {
        {"TCP client", 200, false, "127.0.0.1", 5000, false, true, "", "", true},
        {"TCP client, empty host", 200, false, "", 5000, false, true, "", "", false},
        {"TCP client, port 65535", 200, false, "127.0.0.1", 65535, false, true, "", "", false},
        {"TCP client, port 65534", 200, false, "127.0.0.1", 65534, false, true, "", "", true},
        {"TCP client, port 0", 200, false, "127.0.0.1", 0, false, true, "", "", false},
        {"TCP client, negative port", 200, false, "127.0.0.1", -5, false, true, "", "", false},
        {"TCP server, empty host", 200, true, "", 5000, false, true, "", "", true},
        {"TCP server, port 65535", 200, true, "", 65535, false, true, "", "", false},
        {"TCP server, port 1", 200, true, "", 1, false, true, "", "", true},
        {"UDP unicast, any interface, port 1", 201, false, "", 1, false, true, "", "", true},
        {"UDP unicast, port 65535", 201, false, "", 65535, false, true, "", "", false},
        {"UDP unicast, port 0", 201, false, "", 0, false, true, "", "", false},
        {"UDP, no interface", 201, false, "", 5000, false, false, "", "", false},
        {"UDP, chosen interface", 201, false, "", 5000, false, false, "127.0.0.1", "", true},
        {"UDP multicast, empty group", 201, false, "", 5000, true, true, "", "", false},
        {"UDP multicast", 201, false, "", 5000, true, true, "", "239.255.1.1", true},
        {"UDP multicast, chosen interface", 201, false, "", 5000, true, false, "127.0.0.1", "239.255.1.1", true},
        // Each kind checks only its own group.
        {"TCP ignores UDP values", 200, true, "", 5000, true, false, "", "", true},
        {"UDP ignores TCP values", 201, false, "", 5000, false, true, "", "", true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CIngestDeviceSettings> s(CreateIngestDeviceSettings(c.type));
        ASSERT_TRUE(s);
        s->m_bTCPIPServer = c.server;
        s->m_strTCPIPHost = c.host;
        s->m_bUDPIPMulticast = c.multicast;
        s->m_bUDPIPAnyInterface = c.anyInterface;
        s->m_strUDPIPInterface = c.iface;
        s->m_strUDPIPMulticastGroup = c.group;
        // The port goes into the field of the type under test and the other port is set to 0,
        // which would fail in its own group. A valid row therefore also proves that the other port
        // was not looked at: "TCP ignores UDP values" passes with UDP port 0, no interface and an
        // empty multicast group.
        if (c.type == 200) {
            s->m_nTCPIPPort = c.port;
            s->m_nUDPIPPort = 0;
        } else {
            s->m_nUDPIPPort = c.port;
            s->m_nTCPIPPort = 0;
        }
        EXPECT_EQ(s->Validate(), c.valid) << c.what;
        // A device with invalid settings does not open, and says nothing about why.
        if (!c.valid) {
            // Only rows that must fail reach Open, so the test does not try to connect to or
            // listen on the ports in the table.
            std::unique_ptr<CIngestDevice> d(CreateIngestDevice(c.type, s.get()));
            EXPECT_FALSE(d->Open()) << c.what;
            EXPECT_EQ(d->GetErrorText(), "") << c.what;
        }
    }
}

TEST(IngestDeviceSettings, ComparesCopiesAndStoresOnlyItsOwnGroups) {
    // Both records start from the same defaults, so each later difference comes from the lines
    // below.
    CTCPIPIngestDeviceSettings a, b;
    b.m_bUDPIPMulticast = true;
    b.m_nUDPIPPort = 1234;
    b.m_strUDPIPMulticastGroup = "239.1.1.1";
    EXPECT_FALSE(a.IsDifferent(b)) << "UDP values do not count for a TCP record";
    b.m_nTCPIPPort = 9;
    EXPECT_TRUE(a.IsDifferent(b));
    CUDPIPIngestDeviceSettings u;
    EXPECT_TRUE(a.IsDifferent(u)) << "another type always differs";

    // Copying takes only the TCP group.
    a.CopyFrom(b);
    EXPECT_EQ(a.m_nTCPIPPort, 9);
    EXPECT_EQ(a.m_nUDPIPPort, 0);
    EXPECT_FALSE(a.m_bUDPIPMulticast);
    // The copy constructor has to keep to the same group as CopyFrom: b still holds UDP port 1234,
    // yet c must show 0.
    CTCPIPIngestDeviceSettings c(b);
    EXPECT_EQ(c.m_nTCPIPPort, 9);
    EXPECT_EQ(c.m_nUDPIPPort, 0);

    // Saving writes the packed, word-aligned and TCP/IP values only.
    a.m_bTCPIPServer = true;
    a.m_strTCPIPHost = "receiver.local";
    // New network settings are word aligned, so false is the value that shows a real load: a
    // record that kept its default would come back true.
    a.m_bWordAligned = false;
    const std::string key = "Software\\Morvane\\Test\\Ingest device";
    ASSERT_TRUE(a.Save(RegCurrentUser(), key, nullptr));
    // The whole set of names is compared, so a UDP value written by mistake would fail the test
    // just as a missing TCP value would.
    EXPECT_EQ(test::StoredValueNames(key), (std::set<std::string>{"Packed", "Word aligned", "TCP/IP server", "TCP/IP host", "TCP/IP port"}));

    CTCPIPIngestDeviceSettings back;
    ASSERT_TRUE(back.Load(RegCurrentUser(), key, true, nullptr));
    EXPECT_FALSE(back.IsDifferent(a));
    EXPECT_FALSE(back.m_bWordAligned);
    EXPECT_EQ(back.m_strTCPIPHost, "receiver.local");

    // A UDP record loaded from an empty key gets its defaults and writes them back.
    const std::string ukey = "Software\\Morvane\\Test\\UDP";
    CUDPIPIngestDeviceSettings udp;
    // Port 77 is put in before the load. Finding 0 afterwards shows that Load resets the record
    // first and does not leave old values where the key has none.
    udp.m_nUDPIPPort = 77;
    ASSERT_TRUE(udp.Load(RegCurrentUser(), ukey, true, nullptr));
    EXPECT_EQ(udp.m_nUDPIPPort, 0);
    EXPECT_TRUE(udp.m_bPacked);
    // Nothing was saved under this key in the test, so its existence shows that Load itself wrote
    // there.
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), ukey));
}

TEST(IngestDevice, SettingsOfAnotherTypeAreNotTaken) {
    CTCPIPIngestDeviceSettings tcp;
    tcp.m_nTCPIPPort = 4000;
    CUDPIPIngestDeviceSettings udp;
    udp.m_nUDPIPPort = 4001;
    // A record of the wrong type does not prevent the device from being made; the device keeps its
    // own TCP defaults, hence port 0.
    std::unique_ptr<CIngestDevice> d(CreateIngestDevice(200, &udp));
    EXPECT_EQ(d->GetSettings()->m_nTCPIPPort, 0);
    // The refusal is reported by the return value, and it does not block a later call with a
    // matching record.
    EXPECT_FALSE(d->SetSettings(udp));
    EXPECT_TRUE(d->SetSettings(tcp));
    EXPECT_EQ(d->GetSettings()->m_nTCPIPPort, 4000);
}

}  // namespace
}  // namespace halvarn
