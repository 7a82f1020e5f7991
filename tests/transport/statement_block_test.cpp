/*
 * Checks the parsing of "key:=value" text, first cut into single statements and then gathered into
 * sub-images that hold a kind, a name, a unit and a table of values. The statement cutter moves a
 * position through the text, and the block parser can start from such a position too. One test
 * runs the parser on the header text of a real image file. The last one covers a file helper that
 * opens an acquired file at its data, past the headers.
 */
#include "transport/statement_block.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"
#include "transport/structured_file.h"
#include "transport/xrit_file.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

TEST(StatementBlock, NextStatementCutsKeyAndValue) {
    CStatementBlock block(":=", "\r\n");
    // Blanks and line ends around keys and values are trimmed: "  A " gives "A", and the "\n" left
    // in front of "B" after the first cut does not become part of the key.
    const std::string text = "  A := 1 \r\nB:=two\nC:=x\r\n";
    size_t position = 0;
    std::string key, value;
    ASSERT_TRUE(block.NextStatement(text, &position, &key, &value));
    EXPECT_EQ(key, "A");
    EXPECT_EQ(value, "1");
    // "\r" is the first terminator of the set that occurs at all: it ends the value even when
    // a "\n" comes sooner.
    ASSERT_TRUE(block.NextStatement(text, &position, &key, &value));
    EXPECT_EQ(key, "B");
    EXPECT_EQ(value, "two\nC:=x");
    // The second value ran up to the last "\r", so only "\n" remains, with no operator in it.
    EXPECT_FALSE(block.NextStatement(text, &position, &key, &value));

    CStatementBlock lines(":=", "\n");
    position = 0;
    ASSERT_TRUE(lines.NextStatement("X:=rest", &position, &key, &value));
    EXPECT_EQ(value, "rest");  // no terminator: the rest of the text
    position = 0;
    EXPECT_FALSE(lines.NextStatement("no operator here", &position, &key, &value));
    // A failed call leaves the position where it was.
    EXPECT_EQ(position, 0u);
    EXPECT_FALSE(lines.NextStatement("X:=1", nullptr, &key, &value));
}

TEST(StatementBlock, DataDefinitionBlocksParseIntoSubImages) {
    // Keys starting with "_" fill named fields, while numeric keys go into the value table and set
    // the range: 0 and 1023 become minimum and maximum.
    CXRITDataDefinitionBlock example("$HALFTONE:=10\r\n_NAME:=Radiance\r\n_UNIT:=mW\r\n0:=0.0\r\n1023:=25.5\r\n");
    ASSERT_EQ(example.m_subImages.size(), 1u);
    const auto& sub = example.m_subImages[0];
    EXPECT_EQ(sub.m_nKind, CXRITDataDefinitionSubImage::kHalftone);
    EXPECT_EQ(sub.m_nBits, 10);
    EXPECT_EQ(sub.m_strName, "Radiance");
    EXPECT_EQ(sub.m_strUnit, "mW");
    EXPECT_EQ(sub.m_values.size(), 2u);
    EXPECT_EQ(sub.m_values.at(1023), "25.5");
    EXPECT_EQ(sub.m_nMinimum, 0);
    EXPECT_EQ(sub.m_nMaximum, 1023);

    CXRITDataDefinitionBlock two;
    // ParseText returns the number of sub-images. The "HALFTONE" in the middle has no "$", so it
    // neither starts a third one nor enters the table of the first, which keeps just the keys 1
    // and -5.
    EXPECT_EQ(two.ParseText("$HALFTONE:=8\r\n1:=a\r\n-5:=b\r\nHALFTONE:=3\r\n$OVERLAY:=1\r\n7:=c\r\n"), 2);
    ASSERT_EQ(two.m_subImages.size(), 2u);
    EXPECT_EQ(two.m_subImages[0].m_values.size(), 2u);
    EXPECT_EQ(two.m_subImages[0].m_nMinimum, -5);
    EXPECT_EQ(two.m_subImages[1].m_nKind, CXRITDataDefinitionSubImage::kOverlay);
    EXPECT_EQ(two.m_subImages[1].m_values.size(), 1u);

    // Without "$" a kind starts a sub-image only as the first statement.
    CXRITDataDefinitionBlock plain("DISCRETE:=4\r\n2:=x\r\n");
    ASSERT_EQ(plain.m_subImages.size(), 1u);
    EXPECT_EQ(plain.m_subImages[0].m_nKind, CXRITDataDefinitionSubImage::kDiscrete);

    // The first statement is no kind statement, so nothing is parsed, not even the valid
    // "$HALFTONE" after it.
    CXRITDataDefinitionBlock none("_NAME:=x\r\n$HALFTONE:=8\r\n");
    EXPECT_TRUE(none.m_subImages.empty());
    CXRITDataDefinitionSubImage empty;
    // An empty sub-image has its limits the wrong way round, minimum above maximum, so code using
    // the range must check for values first.
    EXPECT_EQ(empty.m_nMinimum, INT32_MAX);
    EXPECT_EQ(empty.m_nMaximum, INT32_MIN);

    CXRITDataDefinitionBlock copy;
    copy.CopyFrom(two);
    EXPECT_EQ(copy.m_subImages.size(), 2u);
    EXPECT_EQ(copy.m_subImages[0].m_nMinimum, -5);
}

TEST(StatementBlock, RealDataDefinitionRecordParses) {
    // The image data function record of a real COMS LRIT image segment: a "CHANNEL" statement
    // (not a kind statement, so the block proper starts after it), then a 16-bit halftone
    // table in lines ending in line feeds only.
    CXRITFile file;
    const auto path = test::SharedDir() / "testdata/coms-lrit/IMG_ENH_01_IR1_20120101_000920_01.lrit";
    ASSERT_TRUE(file.Open(path.string(), false));
    file.ReadRemainingHeaders();
    // This refers to a member of the file object, so the file must outlive the text.
    const std::string& text = file.m_imageDataFunctionHeader.text;
    CXRITDataDefinitionBlock whole(text);
    EXPECT_TRUE(whole.m_subImages.empty());
    CXRITDataDefinitionBlock block;
    // Skips the leading "CHANNEL" statement, which made the parse of the whole text above come out
    // empty.
    size_t position = text.find('$');
    ASSERT_EQ(block.Parse(text, &position), 1);
    const auto& sub = block.m_subImages[0];
    EXPECT_EQ(sub.m_nKind, CXRITDataDefinitionSubImage::kHalftone);
    EXPECT_EQ(sub.m_nBits, 16);
    EXPECT_EQ(sub.m_strName, "IR1");
    EXPECT_EQ(sub.m_strUnit, "KELVIN");
    // Values are kept as text, so all the digits of the record survive.
    EXPECT_EQ(sub.m_values.at(1), "347.1244283538");
    EXPECT_EQ(sub.m_nMinimum, 0);
    EXPECT_GT(sub.m_nMaximum, 100);
}

TEST(StructuredFile, OpensAtTheDataField) {
    test::TempDir dir;
    const std::string path = (dir / "f").string();
    test::XritWriter(0).Text(4, "f").Data({0x42, 0x43}).WriteTo(path);
    CXRITFile xrit;
    ASSERT_TRUE(xrit.Open(path, false));
    CStructuredFile file;
    ASSERT_TRUE(file.OpenAcquiredFile(xrit));
    // 0x42 is the first data byte written above, so reading starts after the headers.
    EXPECT_EQ(std::fgetc(file.File()), 0x42);
    EXPECT_TRUE(file.Close());
    // Closing again when nothing is open still succeeds.
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Open("", 0));
    EXPECT_FALSE(file.Open((dir / "missing").string(), 0));
    // Error number 0 means no error and gives no text, while 2 (ENOENT on Linux) must give some.
    EXPECT_EQ(SystemErrorText(0), "");
    EXPECT_FALSE(SystemErrorText(2).empty());
}

}  // namespace
}  // namespace halvarn
