/*
 * Exercises the settings objects of the receiver kinds against the current user's registry: which
 * values a kind compares, copies, saves and loads, and which defaults it takes from its kind and
 * mode. Objects come from the two factory functions or are built directly, go through Save, and
 * are checked by listing the stored names or by loading a second object. Nothing written is
 * removed at the end of a test, so each test works under a registry path of its own, and a new
 * test needs a fresh path too.
 */
#include "receivers/receiver_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "foundation/registry_helpers.h"
#include "foundation/scramble.h"
#include "receivers/receiver_kind_settings.h"
#include "support/registry_value_names.h"

namespace halvarn {
namespace {

using Names = std::set<std::string>;

using test::StoredValueNames;

// Every value a settings object can hold, set apart from every default.
void ChangeEverything(CReceiverSettings& s) {
    s.m_strSerialPort = "/dev/ttyUSB7";
    s.m_strTCPIPHost = "rx.example";
    s.m_nTCPIPPort = 8443;
    s.m_strUser = "operator";
    s.m_strPassword = "pa55-word";
    s.m_dFrequency = 1697.325;
    s.m_nPolarisation = 0;
    s.m_nSimulator = 1;
    s.m_nDataRatePreset = 5;
    s.m_nHousekeeping = 0;
    s.m_nSignalDisplay = 1;
    // Model 18 is needed here because it is one for which both the downconverter port and the
    // device address are stored. With model 8, for example, Save leaves both out and the sets of
    // names expected below would not be met.
    s.m_nDownconverterType = 18;
    s.m_strDownconverterSerialPort = "/dev/ttyUSB8";
    s.m_nDownconverterAddress = 3;
    // The RF input and the power value belong to the Quorum settings class only, so the cast skips
    // them for the other kinds.
    if (auto* q = dynamic_cast<CQuorumReceiverSettings*>(&s)) {
        q->m_nRFInput = 1;
        q->m_nDownconverterPower = 1;
    }
}

// The names that the kinds are compared on. What Save writes is filtered through this set, so
// further values, such as the demodulator values of the low-rate kinds, do not upset the
// comparison; a new common value has to be added here to be checked at all.
const Names kCommon = {"Serial port", "TCP/IP host", "TCP/IP port", "User", "Password", "Frequency",
                       "Polarisation", "Simulator", "Data rate preset", "Housekeeping", "Signal display",
                       "Downconverter", "Downconverter serial port", "Downconverter device address",
                       "RF input", "Downconverter power"};

// Runs one cycle of compare, change, copy, save and load for each kind. The expected set of names
// drives every check, so a value that a kind wrongly takes, or wrongly leaves out, shows up as a
// mismatch under the kind number in the trace.
TEST(ReceiverSettings, EachKindCopiesComparesLoadsAndSavesOnlyItsOwnValues) {
    const Names quorum = {"Serial port", "Frequency", "Polarisation", "Simulator", "Data rate preset",
                          "Downconverter", "Downconverter serial port", "Downconverter device address",
                          "RF input", "Downconverter power"};
    Names metCom = quorum;
    metCom.insert("Signal display");
    const Names lowRate = {"Serial port", "Data rate preset", "Housekeeping", "Downconverter",
                           "Downconverter serial port", "Downconverter device address"};
    Names synthesised = lowRate;
    synthesised.insert("Frequency");
    const Names d300 = {"TCP/IP host", "TCP/IP port", "User", "Password", "Frequency", "Polarisation",
                        "Downconverter", "Downconverter serial port", "Downconverter device address"};
    // Kind 11 has an empty set on purpose: it keeps none of the common values, and the checks
    // below have to hold for that case as well.
    const struct {
        int kind;
        Names values;
    } kinds[] = {{1, metCom}, {3, lowRate}, {7, synthesised}, {8, synthesised}, {9, quorum}, {11, {}}, {12, d300}};

    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        std::unique_ptr<CReceiverSettings> a(CreateReceiverSettings(k.kind)), b(CreateReceiverSettings(k.kind));
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->IsKind(k.kind));
        EXPECT_FALSE(a->IsDifferent(*b));
        ChangeEverything(*b);
        // Every field of b has changed, but a kind looks only at its own values. Two objects of
        // kind 11 therefore still count as equal, while all the others differ.
        EXPECT_EQ(a->IsDifferent(*b), !k.values.empty());

        // Copy: the kind's values come over, the others keep their defaults.
        std::unique_ptr<CReceiverSettings> fresh(CreateReceiverSettings(k.kind));
        a->CopyFrom(*b);
        // This alone would not show that foreign values stayed behind, because the comparison
        // ignores them. The field by field checks that follow do: since b holds no default, a
        // field of a can equal b's only if it was copied.
        EXPECT_FALSE(a->IsDifferent(*b));
        EXPECT_EQ(a->m_strSerialPort == b->m_strSerialPort, k.values.count("Serial port") == 1);
        EXPECT_EQ(a->m_strTCPIPHost == b->m_strTCPIPHost, k.values.count("TCP/IP host") == 1);
        EXPECT_EQ(a->m_strPassword == b->m_strPassword, k.values.count("Password") == 1);
        EXPECT_EQ(a->m_dFrequency == b->m_dFrequency, k.values.count("Frequency") == 1);
        EXPECT_EQ(a->m_nHousekeeping == b->m_nHousekeeping, k.values.count("Housekeeping") == 1);
        EXPECT_EQ(a->m_nSignalDisplay == b->m_nSignalDisplay, k.values.count("Signal display") == 1);
        EXPECT_EQ(a->m_nDownconverterAddress == b->m_nDownconverterAddress,
                  k.values.count("Downconverter device address") == 1);
        // Kinds 11 and 12 have no serial port. Being unequal to b is not enough for them, so the
        // field is also compared with an object that nothing has touched.
        if (k.values.count("Serial port") == 0) {
            EXPECT_EQ(a->m_strSerialPort, fresh->m_strSerialPort);
        }

        // Save writes exactly the kind's values; load brings them back.
        const std::string path = "Software\\Morvane\\Test\\Kind" + std::to_string(k.kind) + "\\Receiver";
        ASSERT_TRUE(b->Save(RegCurrentUser(), path, nullptr));
        Names written;
        // Names outside the common set are dropped before the comparison; what is left must match
        // the kind's set exactly, with nothing missing and nothing extra.
        for (const std::string& name : StoredValueNames(path))
            if (kCommon.count(name)) written.insert(name);
        EXPECT_EQ(written, k.values);
        std::unique_ptr<CReceiverSettings> loaded(CreateReceiverSettings(k.kind));
        ASSERT_TRUE(loaded->Load(RegCurrentUser(), path, true, nullptr));
        EXPECT_FALSE(loaded->IsDifferent(*b));
        // Looks at the field itself, because IsDifferent says nothing about a value the kind does
        // not own. Kind 3, for instance, must come back with its default and not with 1697.325.
        EXPECT_EQ(loaded->m_dFrequency == b->m_dFrequency, k.values.count("Frequency") == 1);
    }

    // Objects of different kinds always differ.
    CExternalReceiverSettings external;
    COrbitalD300ReceiverSettings d300Settings;
    // Asked both ways round, as the answer must not depend on which of the two objects does the
    // comparing.
    EXPECT_TRUE(external.IsDifferent(d300Settings));
    EXPECT_TRUE(d300Settings.IsDifferent(external));
    // A kind without a settings class gives a null pointer from either factory, so a caller has to
    // test the result before using it.
    EXPECT_EQ(CreateReceiverSettings(0), nullptr);
    EXPECT_EQ(CreateReceiverSettings(10), nullptr);
    EXPECT_EQ(CreateReceiverSettingsCopy(4, 6), nullptr);
}

// Saves one object three times to the same key and changes only the model in between: 8 stores
// neither port nor address, 16 stores the port alone, 18 stores both. The port and address are set
// from the start, so a missing name is due to the model and not to an empty field.
TEST(ReceiverSettings, TheDownconverterPortAndAddressFollowTheModel) {
    const std::string path = "Software\\Morvane\\Test\\Receiver";
    CQuorumLRD200BReceiverSettings s;
    s.m_nDownconverterType = 8;
    s.m_strDownconverterSerialPort = "/dev/ttyS3";
    s.m_nDownconverterAddress = 4;
    ASSERT_TRUE(s.Save(RegCurrentUser(), path, nullptr));
    Names names = StoredValueNames(path);
    EXPECT_EQ(names.count("Downconverter serial port"), 0u);
    EXPECT_EQ(names.count("Downconverter device address"), 0u);
    s.m_nDownconverterType = 16;
    ASSERT_TRUE(s.Save(RegCurrentUser(), path, nullptr));
    names = StoredValueNames(path);
    EXPECT_EQ(names.count("Downconverter serial port"), 1u);
    EXPECT_EQ(names.count("Downconverter device address"), 0u);
    s.m_nDownconverterType = 18;
    ASSERT_TRUE(s.Save(RegCurrentUser(), path, nullptr));
    EXPECT_EQ(StoredValueNames(path).count("Downconverter device address"), 1u);
}

// Loading also migrates: the values under the old names end up in the fields, and the old names
// are gone from the key afterwards. Load therefore needs write access to the key in this case.
TEST(ReceiverSettings, OlderPortNamesAreTakenOver) {
    const std::string path = "Software\\Morvane\\Test\\Old\\Receiver";
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), path, &key, nullptr, true), kRegSuccess);
    WriteRegistryString(key, "Port", "/dev/ttyS0");
    WriteRegistryString(key, "Downconverter port", "/dev/ttyS1");
    CloseRegistryKey(key);
    CQuorumLRD200BReceiverSettings s;
    // A model that has a serial port, so that the downconverter port is a value to be loaded.
    s.m_nDownconverterType = 17;
    ASSERT_TRUE(s.Load(RegCurrentUser(), path, false, nullptr));
    EXPECT_EQ(s.m_strSerialPort, "/dev/ttyS0");
    EXPECT_EQ(s.m_strDownconverterSerialPort, "/dev/ttyS1");
    Names names = StoredValueNames(path);
    EXPECT_EQ(names.count("Port"), 0u);
    EXPECT_EQ(names.count("Downconverter port"), 0u);

    // Without "Port" the other old name stays where it is.
    const std::string other = "Software\\Morvane\\Test\\Other\\Receiver";
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), other, &key, nullptr, true), kRegSuccess);
    WriteRegistryString(key, "Downconverter port", "/dev/ttyS1");
    CloseRegistryKey(key);
    CQuorumLRD200BReceiverSettings t;
    // The presence of "Port" decides for both names. Without it the load still succeeds, the field
    // stays empty and the old value is left in the registry.
    ASSERT_TRUE(t.Load(RegCurrentUser(), other, false, nullptr));
    EXPECT_EQ(t.m_strDownconverterSerialPort, "");
    EXPECT_EQ(StoredValueNames(other).count("Downconverter port"), 1u);
}

// Follows a password from the field through the stored text and back, then spoils the stored text
// to see what a load makes of it.
TEST(ReceiverSettings, ThePasswordIsStoredScrambledAndABadOneIsDropped) {
    const std::string path = "Software\\Morvane\\Test\\D300\\Receiver";
    COrbitalD300ReceiverSettings s;
    EXPECT_EQ(s.m_nTCPIPPort, 443);
    EXPECT_EQ(s.m_strUser, "vorquel");
    s.m_strPassword = "s3cret-pass";
    ASSERT_TRUE(s.Save(RegCurrentUser(), path, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), path, &key, nullptr, false), kRegSuccess);
    std::string stored;
    ReadRegistryString(key, "Password", &stored, "");
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(stored, ScrambleText("s3cret-pass"));
    // A new object, so that the password can only have come from the registry.
    COrbitalD300ReceiverSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), path, true, nullptr));
    EXPECT_EQ(loaded.m_strPassword, "s3cret-pass");

    // A stored text whose check character does not match gives no password.
    std::string damaged = stored;
    // Flipping the lowest bit alters one character and leaves the length as it was, so only the
    // check character can give the damage away.
    damaged[0] = char(damaged[0] ^ 0x01);
    WriteRegistryString(key, "Password", damaged);
    CloseRegistryKey(key);
    // The object still holds the good password from the load before. The empty result shows that a
    // bad text clears the field instead of leaving the old value, and that the load as a whole
    // still succeeds.
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), path, true, nullptr));
    EXPECT_EQ(loaded.m_strPassword, "");
}

// The default for mode 27 is 1694.1 and must be padded to "1694.1000". The way back is tried with
// a text the object never wrote, "1701.2500", so the value read cannot be a leftover of the
// default.
TEST(ReceiverSettings, TheFrequencyIsStoredWithFourDecimalsAndAPoint) {
    const std::string path = "Software\\Morvane\\Test\\Freq\\Receiver";
    CQuorumMetComReceiverSettings s(27);
    ASSERT_TRUE(s.Save(RegCurrentUser(), path, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), path, &key, nullptr, false), kRegSuccess);
    std::string text;
    ReadRegistryString(key, "Frequency", &text, "");
    EXPECT_EQ(text, "1694.1000");
    WriteRegistryString(key, "Frequency", "1701.2500");
    CloseRegistryKey(key);
    ASSERT_TRUE(s.Load(RegCurrentUser(), path, false, nullptr));
    EXPECT_DOUBLE_EQ(s.m_dFrequency, 1701.25);
}

TEST(ReceiverSettings, DefaultsOfEachKindAndMode) {
    struct Case {
        int kind, mode;
        double frequency;
        int preset, downconverter, signalDisplay;
    };
    // Rows give kind, mode, frequency, data rate preset, downconverter and signal display. The
    // same mode can differ by kind: mode 17 gives display 2 for kind 1 but 0 for kind 7. The same
    // kind also differs by mode: kind 12 starts with downconverter 14 in mode 21 and with 2 in
    // mode 6.
    const Case cases[] = {
        {11, 27, 1694.1, 3, 2, 0},  {11, 34, 0, 0, 2, 0},     {11, 32, 1692.14, 0, 2, 0},
        {1, 17, 1691.0, 3, 2, 2},   {9, 33, 1695.4, 0, 2, 0}, {3, 4, 1691.0, 0, 2, 0},
        {7, 17, 1691.0, 3, 2, 0},   {7, 0, 1691.0, 0, 2, 0},  {12, 21, 0, 0, 14, 0},
        {12, 6, 1691.0, 0, 2, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CReceiverSettings> s(CreateReceiverSettingsCopy(c.kind, c.mode));
        ASSERT_TRUE(s) << c.kind;
        EXPECT_DOUBLE_EQ(s->m_dFrequency, c.frequency) << c.kind << " " << c.mode;
        EXPECT_EQ(s->m_nDataRatePreset, c.preset) << c.kind << " " << c.mode;
        EXPECT_EQ(s->m_nDownconverterType, c.downconverter) << c.kind << " " << c.mode;
        EXPECT_EQ(s->m_nSignalDisplay, c.signalDisplay) << c.kind << " " << c.mode;
    }
    // The 137 MHz receiver's fixed frequency gives way to the mode's own on a reset.
    CMorvaneLowRate137ReceiverSettings lowRate(4);
    // The constructor gave 1691.0 for mode 4, as the row for kind 3 shows. The reset puts the
    // mode's own value, 0, in its place, so constructing and resetting are not interchangeable for
    // this class.
    lowRate.ResetDefaults(4);
    EXPECT_EQ(lowRate.m_dFrequency, 0);
    COrbitalD300ReceiverSettings d300(21);
    EXPECT_EQ(d300.m_nTCPIPPort, 443);

    // Which downconverter models each kind accepts (each in its modes only).
    EXPECT_TRUE(CExternalReceiverSettings().DownconverterSupportsMode(13, 22));
    EXPECT_FALSE(CExternalReceiverSettings().DownconverterSupportsMode(13, 6));
    EXPECT_FALSE(CMorvaneLowRate137ReceiverSettings().DownconverterSupportsMode(15, 6));
    EXPECT_TRUE(CMorvaneLowRate137ReceiverSettings().DownconverterSupportsMode(2, 6));
    // Model 15 in mode 6 is accepted here and refused by the 137 MHz and MetCom settings: the
    // answer depends on kind, model and mode together.
    EXPECT_TRUE(CQuorumLRD200BReceiverSettings().DownconverterSupportsMode(15, 6));
    EXPECT_FALSE(CQuorumMetComReceiverSettings().DownconverterSupportsMode(15, 6));
    EXPECT_FALSE(CQuorumLRD200BReceiverSettings().DownconverterSupportsMode(18, 6));
    EXPECT_TRUE(COrbitalD300ReceiverSettings().DownconverterSupportsMode(15, 17));
    EXPECT_FALSE(COrbitalD300ReceiverSettings().DownconverterSupportsMode(2, 6));
    EXPECT_TRUE(CQuorumLRD200BReceiverSettings().AllowsSimulator(0));
    EXPECT_FALSE(CQuorumLRD200BReceiverSettings().AllowsSimulator(6));

    CQuorumMetComReceiverSettings metCom;
    std::vector<std::string> displays;
    // The object itself remembers how far the walk has come, since the call for the next value
    // takes no argument. A negative value ends the list; a second walk over the same object must
    // not start before this one is done.
    for (int v = metCom.FirstSignalDisplayValue(); v >= 0; v = metCom.NextSignalDisplayValue())
        displays.push_back(metCom.GetSignalDisplayName(v));
    EXPECT_EQ(displays, (std::vector<std::string>{"dBm", "Voltage", "Numeric"}));
}

TEST(ReceiverSettings, LowRateReceiversKeepTheirDemodulatorValues) {
    CMorvaneLowRateSynthesisedReceiverSettings hrit(7, 17);
    // In the order of the list that the lambda below builds; both have to be changed together.
    const std::vector<int32_t> expected = {1150000, 0, 0, 1, 0, 1, 40, 5, 120, 1, 10, 1725, 1610, 0, 1};
    // Takes the common low-rate base class, so one list serves every low-rate kind.
    auto values = [](const CMorvaneLowRateReceiverSettings& s) {
        return std::vector<int32_t>{s.m_nDataRate,         s.m_nDifferentialDecoding, s.m_nDescrambling,
                                    s.m_nSpectralInversion, s.m_nDataInversion,        s.m_nModulation,
                                    s.m_nEbNoFaultLevel,    s.m_nMinimumFaultGain,     s.m_nMaximumFaultGain,
                                    s.m_nDRODriveVoltage,   s.m_nFadeTimeout,          s.m_nSweepBandwidth,
                                    s.m_nStepSize,          s.m_nMaximumDeviation,     s.m_nConfiguration};
    };
    EXPECT_EQ(values(hrit), expected);
    EXPECT_DOUBLE_EQ(hrit.m_dFrequency, 1691.0);
    EXPECT_EQ(hrit.m_nDownconverterType, 2);
    CMorvaneLowRate137ReceiverSettings lrit(4);
    EXPECT_EQ(lrit.m_nDataRate, 146900);
    EXPECT_DOUBLE_EQ(lrit.m_dFrequency, 1691.0);
    // Without a mode the data rate falls back to 64000, where mode 4 had given 146900.
    CMorvaneLowRate137ReceiverSettings plain;
    EXPECT_EQ(plain.m_nDataRate, 64000);
    EXPECT_EQ(plain.m_nFadeTimeout, 10);
    EXPECT_EQ(plain.m_nConfiguration, 1);

    // A first load writes every value with the current one; a later load reads them back.
    const std::string path = "Software\\Morvane\\Test\\LowRate\\Receiver";
    ASSERT_TRUE(hrit.Load(RegCurrentUser(), path, false, nullptr));
    const Names names = StoredValueNames(path);
    for (const char* name : {"Data rate", "Differential decoding", "Descrambling", "Spectral inversion",
                             "Data inversion", "Modulation", "Eb/No fault level", "Minimum fault gain",
                             "Maximum fault gain", "DRO drive voltage", "Fade time-out", "Sweep bandwidth",
                             "Step size", "Maximum deviation", "Configuration"})
        EXPECT_EQ(names.count(name), 1u) << name;
    // Built without mode 17, unlike the object that was stored, so the expected values do not rest
    // on the two having had the same start.
    CMorvaneLowRateSynthesisedReceiverSettings back(7);
    ASSERT_TRUE(back.Load(RegCurrentUser(), path, true, nullptr));
    EXPECT_EQ(values(back), expected);
    EXPECT_FALSE(back.IsDifferent(hrit));

    // A changed demodulator value is a change of settings, and is copied.
    back.m_nModulation = 0;
    EXPECT_TRUE(back.IsDifferent(hrit));
    back.CopyFrom(hrit);
    EXPECT_EQ(values(back), expected);
}

// Seeds five names, of which a kind 7 object uses all but "RF input", and expects just that one to
// go. "Data rate" and "Configuration" must survive, so the clean-up has to know the low-rate
// values as well as the common ones.
TEST(ReceiverSettings, UnusedValuesAreRemovedOnlyWhenAsked) {
    const std::string path = "Software\\Morvane\\Test\\Unused\\Receiver";
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), path, &key, nullptr, true), kRegSuccess);
    // Numbers are written even for values that are normally text, because only the names matter to
    // the clean-up.
    for (const char* name : {"Serial port", "RF input", "Data rate", "Configuration", "Frequency"})
        WriteRegistryDword(key, name, 1);
    CMorvaneLowRateSynthesisedReceiverSettings s(7);
    // A null key is refused with false, and the key opened above keeps all its values.
    EXPECT_FALSE(s.RemoveUnusedValues(nullptr));
    EXPECT_TRUE(s.RemoveUnusedValues(key));
    CloseRegistryKey(key);
    EXPECT_EQ(StoredValueNames(path), (Names{"Serial port", "Data rate", "Configuration", "Frequency"}));
}

}  // namespace
}  // namespace halvarn
