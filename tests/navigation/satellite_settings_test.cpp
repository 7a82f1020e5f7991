// Satellite settings: registry and archive round trips, numbers in the C locale, element and
// bulletin files, and the navigation record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation/time_ex.h"
#include "navigation/satellite_settings.h"
#include "orbits/sgp4_model.h"
#include "platform/archive_stream.h"
#include "platform/registry.h"
#include "support/archive_bytes.h"
#include "support/comma_locale.h"

namespace halvarn {
namespace {

// These tests take one filled settings object and one pair of element lines through the registry,
// the archive, an element file, a bulletin file and the navigation record. Round trips are judged
// by comparing the serialised bytes of the saved and loaded objects, so a difference in any stored
// field fails without a check of its own. Element and bulletin files are written into the HOME
// directory just before the call that reads them, and registry keys go under the current user.
constexpr char kLine1[] = "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836";
constexpr char kLine2[] = "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550";

// HOME must be set in the environment, because a std::string may not be built from a null pointer.
std::string Home() { return std::getenv("HOME"); }

CSatelliteSettings Filled() {
    CSatelliteSettings s;
    s.name = "SAT 28057";
    s.dataType = 4;  // no channels
    s.useFrequencyPreset = false;
    s.frequency = 1698.25;
    s.swathe = 55.37;
    s.scanRate = 6;
    s.epoch = 6177.78615833;
    s.rightAscension = 247.6961;
    s.eccentricity = 0.0000884;
    s.meanMotion = 14.35478080;
    s.predDataLine1 = kLine1;
    s.tbusName = "NOAA 18";
    // Differs from the -1 that a missing mode gives for data type 4, so a mode lost on the way
    // shows up.
    s.mode = 7;
    s.attitudeBiasValid = true;
    s.attitudeBiasRoll = -0.00125;
    s.yawSteeringYaw = 0.5;
    return s;
}

TEST(SatelliteSettings, RegistryRoundTripWritesDoublesInTheCLocale) {
    // Declared first so that both the formatting in Save and the parsing in Load run under the
    // decimal comma.
    test::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.valid()) << "no decimal-comma locale (locales package)";
    const char* const path = "Software\\Morvane\\Test\\Satellite";
    CSatelliteSettings saved = Filled();
    ASSERT_TRUE(saved.Save(RegCurrentUser(), path, nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), path, &key), kRegSuccess);
    std::string text;
    // The text is read directly because a round trip alone would also pass if both sides used a
    // comma. Eccentricity is stored with eight decimals, so 0.0000884 becomes "0.00008840";
    // frequency has four.
    EXPECT_EQ(RegGetString(key, "Pred data eccen", &text), kRegSuccess);
    EXPECT_EQ(text, "0.00008840");
    EXPECT_EQ(RegGetString(key, "Frequency", &text), kRegSuccess);
    EXPECT_EQ(text, "1698.2500");
    RegCloseKey(key);
    CSatelliteSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), path, true, nullptr));
    EXPECT_EQ(test::StoreBytes(loaded), test::StoreBytes(saved));
    EXPECT_EQ(loaded.calibrations.GetCount(), 0);
    EXPECT_DOUBLE_EQ(loaded.GetFrequency(), 1698.25);
}

TEST(SatelliteSettings, MissingModeIsTheDataTypesReceiverMode) {
    // With no stored mode, Load derives it from the data type: 3 gives 12, and 4 gives -1.
    for (auto [dataType, mode] : {std::pair{3, 12}, std::pair{4, -1}}) {
        const std::string path = "Software\\Morvane\\Test\\Mode" + std::to_string(dataType);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(RegCurrentUser(), path, &key), kRegSuccess);
        RegCloseKey(key);
        CSatelliteSettings s;
        s.dataType = dataType;
        // Only the data type stored, nothing else.
        ASSERT_EQ(RegOpenKey(RegCurrentUser(), path, &key), kRegSuccess);
        RegSetDword(key, "Data type", static_cast<uint32_t>(dataType));
        RegCloseKey(key);
        ASSERT_TRUE(s.Load(RegCurrentUser(), path, true, nullptr));
        EXPECT_EQ(s.mode, mode) << dataType;
    }
}

TEST(SatelliteSettings, ArchiveVersionsOneToFive) {
    CSatelliteSettings s = Filled();
    s.predDataLine2 = kLine2;
    s.tbusFile = "tbus.txt";
    const auto bytes = test::StoreBytes(s);
    {
        // The stream takes a pointer to a mutable buffer, so it reads a copy and the original
        // stays the expected value.
        auto copy = bytes;
        CArchiveStream in(&copy, CArchiveStream::kLoad);
        CSatelliteSettings loaded;
        loaded.Serialize(in);
        EXPECT_EQ(test::StoreBytes(loaded), bytes);
    }
    // Older versions: the same prefix with the version number lowered and the tail cut.
    for (int version = 1; version <= 4; ++version) {
        std::vector<uint8_t> old;
        {
            CArchiveStream out(&old, CArchiveStream::kStore);
            // The version comes first and the fields follow in the order Serialize reads them; a
            // swapped pair here would shift every later value.
            out << int32_t{version} << s.name << s.dataType << s.calibrationType;
            s.calibrations.Serialize(out);
            out << s.useFrequencyPreset << s.frequencyPreset << s.frequency << s.polarisation << s.swathe << s.scanRate
                << s.predDataFile << s.predDataName;
            for (double v : {s.epoch, s.rightAscension, s.argumentOfPerigee, s.eccentricity, s.inclination, s.drag,
                             s.meanAnomaly, s.meanMotion, s.meanMotionDot, s.meanMotionDDot})
                out << v;
            // Each version only appends to the one before: 2 adds the element lines, 3 the
            // bulletin fields, 4 the mode. A version 3 form therefore ends after tbusData, and
            // loading it must give mode -1.
            if (version >= 2) out << s.predDataLine1 << s.predDataLine2;
            if (version >= 3) out << s.tbusFile << s.tbusName << s.tbusData;
            if (version >= 4) out << s.mode;
            // The bytes have to be in the vector before the loading stream below starts on it.
            out.Flush();
        }
        CArchiveStream in(&old, CArchiveStream::kLoad);
        CSatelliteSettings loaded;
        loaded.Serialize(in);
        EXPECT_EQ(loaded.predDataLine1, version >= 2 ? kLine1 : "") << version;
        EXPECT_EQ(loaded.tbusFile, version >= 3 ? "tbus.txt" : "") << version;
        EXPECT_EQ(loaded.mode, version >= 4 ? 7 : -1) << version;
        // None of these versions carries the attitude bias, so the values set by Filled must not
        // appear.
        EXPECT_FALSE(loaded.attitudeBiasValid);
        EXPECT_EQ(loaded.attitudeBiasRoll, 0);
        EXPECT_DOUBLE_EQ(loaded.meanMotion, s.meanMotion);
    }
}

TEST(SatelliteSettings, UpdateElementsReadsTheFileAndThePassDirection) {
    // The lines end in CR LF, yet predDataLine2 is later compared with the bare text, so the
    // reader has to strip the CR.
    std::ofstream(Home() + "/elements.txt", std::ios::binary)
        << "SAT 28057\r\n" << kLine1 << "\r\n" << kLine2 << "\r\n";
    CSatelliteSettings s;
    s.predDataFile = "elements.txt";
    s.predDataName = "SAT 28057";
    // Directions worked out with python3-sgp4 at the middle of a 5440-line pass.
    struct Case {
        // At 14.35 revolutions a day one orbit takes about 100 minutes, so starts 40 to 50 minutes
        // apart alternate between northbound and southbound passes, and the direction between 4
        // and 5.
        int hour, minute, direction;
    } cases[] = {{10, 0, 4}, {10, 50, 5}, {11, 30, 4}, {12, 15, 5}};
    for (const auto& c : cases) {
        const CTimeEx start(2006, 6, 27, c.hour, c.minute, 0, 0, false);
        EXPECT_TRUE(s.UpdateElements(Home(), start.GetTime(), 5440));
        EXPECT_EQ(s.passDirection, c.direction) << c.hour << ":" << c.minute;
    }
    EXPECT_TRUE(s.elementsValid);
    EXPECT_DOUBLE_EQ(s.inclination, 98.4283);
    // The fields sit in fixed columns without a separator: the digits after 14.35478080 are the
    // revolution number and checksum and must not be read as part of the mean motion.
    EXPECT_NEAR(s.meanMotion, 14.35478080, 1e-12);
    // The drag field has an implied leading decimal point and a power of ten, so "35940-4" means
    // 0.35940e-4.
    EXPECT_NEAR(s.drag, 0.35940e-4, 1e-18);
    EXPECT_EQ(s.predDataLine2, kLine2);
    // 12 lines or no start time: no direction.
    EXPECT_TRUE(s.UpdateElements(Home(), CTimeEx(2006, 6, 27, 10, 0, 0, 0, false).GetTime(), 12));
    // The last case left direction 5, so 0 shows that the call resets it rather than keeping the
    // old value.
    EXPECT_EQ(s.passDirection, 0);
    EXPECT_TRUE(s.UpdateElements(Home(), 0, 5440));
    EXPECT_EQ(s.passDirection, 0);
    // A missing set keeps the stored elements and is not valid.
    s.predDataName = "OTHER";
    EXPECT_FALSE(s.UpdateElements(Home(), 0, 5440));
    EXPECT_FALSE(s.elementsValid);
    EXPECT_DOUBLE_EQ(s.inclination, 98.4283);
    // No element file: valid as they are.
    s.predDataFile.clear();
    EXPECT_TRUE(s.UpdateElements(Home(), 0, 0));

    // Through the navigation record and back.
    TOrbitalElements record{};
    s.predDataFile = "elements.txt";
    s.predDataName = "SAT 28057";
    // Restores valid elements after the failed lookup above, before they are copied into the
    // record.
    ASSERT_TRUE(s.UpdateElements(Home(), 0, 0));
    ASSERT_TRUE(s.GetNavigationElements(&record));
    TOrbitalElements decoded{};
    // Decoding the same lines directly gives the reference, so whatever conversion
    // GetNavigationElements applies must agree with the model's own units.
    ASSERT_TRUE(CSGP4Model::DecodeElementLines(kLine1, kLine2, &decoded));
    EXPECT_NEAR(record.inclination, decoded.inclination, 1e-15);
    EXPECT_NEAR(record.meanMotion, decoded.meanMotion, 1e-15);
    EXPECT_EQ(record.changed, 1);
    EXPECT_EQ(record.passWindows[1], 1439);
    CSatelliteSettings back;
    record.satelliteCode = 12;
    back.SetFromNavigationElements(record);
    EXPECT_EQ(back.dataType, 1);
    // The tolerance allows for rounding on the way into the record and back.
    EXPECT_NEAR(back.meanMotion, s.meanMotion, 1e-12);
}

TEST(SatelliteSettings, TBUSBulletins) {
    // Three bulletins after a stray first line. The name is on the third line of each, the second
    // has trailing blanks after it, and the last has no NNNN line and so runs to the end of the
    // file.
    std::ofstream(Home() + "/tbus.txt", std::ios::binary)
        << "x\r\n TBUS 1 KWBC\r\nline two\r\n       NOAA 19\r\nbody 19\r\n NNNN\r\n"
        << " TBUS 2 KWBC\r\nline two\r\n       NOAA 18   \r\nbody 18\r\nmore\r\n NNNN\r\n"
        << " TBUS 3 KWBC\r\nline two\r\n       NOAA 15\r\nbody 15 without an end\r\n";
    struct Case {
        const char* name;
        bool found;
        const char* data;
    } cases[] = {
        {"NOAA 18", true, " TBUS 2 KWBC\r\nline two\r\n       NOAA 18   \r\nbody 18\r\nmore\r\n NNNN\r\n"},
        {"NOAA 15", true, " TBUS 3 KWBC\r\nline two\r\n       NOAA 15\r\nbody 15 without an end\r\n"},
        {"NOAA 17", false, "unchanged"},
    };
    for (const auto& c : cases) {
        CSatelliteSettings s;
        s.tbusFile = "tbus.txt";
        s.tbusName = c.name;
        // A failed search must leave the earlier data alone, which the NOAA 17 case checks.
        s.tbusData = "unchanged";
        EXPECT_EQ(s.ParseTBUS(Home()), c.found) << c.name;
        EXPECT_EQ(s.tbusData, c.data) << c.name;
    }
    CSatelliteSettings none;
    // Without a bulletin file there is nothing to look up and that counts as success, whereas a
    // named file that does not exist is a failure.
    EXPECT_TRUE(none.ParseTBUS(Home()));
    none.tbusFile = "missing.txt";
    none.tbusName = "NOAA 18";
    EXPECT_FALSE(none.ParseTBUS(Home()));
}

}  // namespace
}  // namespace halvarn
