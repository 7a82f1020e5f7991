/*
 * Checks how a recipe of three named planes is reset, copied, stored and loaded. Recipes are
 * turned into bytes with StoreBytes and read back through a loading CArchiveStream, so equal bytes
 * stand for equal recipes. Older and longer streams are put together by hand, field by field,
 * because the order of the fields is part of what is checked. A rule that runs through the tests
 * is that combinedOption becomes 1 when the first and second options are both on.
 */
#include "imaging/rgb_recipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "platform/platform_error.h"

namespace halvarn {
namespace {

using Bytes = std::vector<uint8_t>;

using test::StoreBytes;

// Gives every plane its own texts, so that swapped planes show up. The 300-character text is
// longer than a one-byte length can express. With secondOption at 0, copying and loading leave
// combinedOption at 0, which lets the tests compare bytes exactly.
CRGBRecipe Sample() {
    CRGBRecipe recipe;
    recipe.name = "Airmass";
    const char* names[] = {"red", "green", "blue"};
    for (int i = 0; i < 3; ++i) {
        recipe.GetPlane(i).name = names[i];
        recipe.GetPlane(i).formula.expression = "result=enhance(pixel(" + std::string(names[i]) + "),0,255,1)";
        recipe.GetPlane(i).formula.secondText = std::string(300, 'a' + i);
    }
    recipe.secondOption = 0;
    recipe.combinedOption = 0;
    return recipe;
}

// An ASSERT leaves just this helper and not the calling test, and it needs a function that returns
// void.
void ExpectBlank(const CRGBRecipe& recipe) {
    ASSERT_EQ(recipe.GetPlaneCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recipe.GetPlane(i).name, "");
        EXPECT_EQ(recipe.GetPlane(i).formula.expression, "");
        EXPECT_EQ(recipe.GetPlane(i).formula.secondText, "");
    }
    EXPECT_EQ(recipe.name, "");
}

TEST(RGBRecipe, NewAndResetRecipesAreBlank) {
    CRGBRecipe recipe;
    ExpectBlank(recipe);
    EXPECT_EQ(recipe.firstOption, 1);
    EXPECT_EQ(recipe.secondOption, 1);
    EXPECT_EQ(recipe.combinedOption, 1);
    // The sample has secondOption at 0, so the 1 expected after the reset cannot be a leftover.
    recipe = Sample();
    recipe.Reset();
    ExpectBlank(recipe);
    EXPECT_EQ(recipe.secondOption, 1);
    EXPECT_THROW(recipe.GetPlane(3), CPlatformException);
    EXPECT_THROW(recipe.GetPlane(-1), CPlatformException);
}

TEST(RGBRecipe, CopiesForceTheCombinedOption) {
    CRGBRecipe source = Sample();
    CRGBRecipe copy;
    copy = source;
    EXPECT_EQ(StoreBytes(copy), StoreBytes(source));
    // firstOption is still 1, so both options are now on. The copy gets combinedOption 1 while the
    // source, which is just read, keeps its 0.
    source.secondOption = 1;
    source.combinedOption = 0;
    copy = source;
    EXPECT_EQ(copy.combinedOption, 1);
    EXPECT_EQ(source.combinedOption, 0);
    // The planes are held by value as far as a copy is concerned: changing one in the copy must
    // not reach the source.
    copy.GetPlane(0).name = "changed";
    EXPECT_EQ(source.GetPlane(0).name, "red");
}

TEST(RGBRecipe, RestoresByteIdentically) {
    CRGBRecipe recipe = Sample();
    const Bytes bytes = StoreBytes(recipe);
    CRGBRecipe loaded;
    // The stream takes a pointer to a vector it may change, so it works on a copy and the original
    // stays for the comparison.
    Bytes in = bytes;
    CArchiveStream ar(&in, CArchiveStream::kLoad);
    loaded.Serialize(ar);
    EXPECT_EQ(ar.Remaining(), 0u);
    EXPECT_EQ(loaded.GetPlane(2).formula.expression, "result=enhance(pixel(blue),0,255,1)");
    EXPECT_EQ(loaded.secondOption, 0);
    EXPECT_EQ(loaded.combinedOption, 0);
    EXPECT_EQ(StoreBytes(loaded), bytes);
}

TEST(RGBRecipe, ShortStreamsFailAndLeaveTheRecipe) {
    CRGBRecipe recipe = Sample();
    const Bytes bytes = StoreBytes(recipe);
    CRGBRecipe target;
    target.name = "kept";
    const Bytes before = StoreBytes(target);
    // Tries every proper prefix, from no bytes to one byte short. The target must store to the
    // same bytes after each failure, so a load may not change the recipe until the whole stream
    // has been read.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        Bytes part(bytes.begin(), bytes.begin() + cut);
        CArchiveStream ar(&part, CArchiveStream::kLoad);
        EXPECT_THROW(target.Serialize(ar), CArchiveException) << "cut at " << cut;
        ASSERT_EQ(StoreBytes(target), before) << "cut at " << cut;
    }
    Bytes huge = bytes;
    // Bytes 4 to 7 hold the plane count. Setting the lowest and the highest turns 3 into
    // 0x7F0000FF, which is still positive, so a check for negative counts would not catch it.
    huge[4] = 0xFF;
    huge[7] = 0x7F;
    CArchiveStream ar(&huge, CArchiveStream::kLoad);
    EXPECT_THROW(target.Serialize(ar), CArchiveException) << "a plane count the stream cannot hold";
}

// Writes one plane in the order the recipe loads it. Name and expression each follow an int32 of
// 1, and an empty string closes the plane.
void StorePlane(CArchiveStream& ar, const std::string& name) {
    ar << int32_t{1} << name << int32_t{1} << ("expr " + name) << std::string();
}

TEST(RGBRecipe, OlderAndLongerStreams) {
    {
        // Version 1: planes only; the options are on.
        Bytes bytes;
        {
            // The inner scope ends the storing stream before a loading one is opened on the same
            // vector.
            CArchiveStream ar(&bytes, CArchiveStream::kStore);
            ar << int32_t{1} << int32_t{3};
            for (const char* name : {"r", "g", "b"}) StorePlane(ar, name);
        }
        // Starts from a filled recipe: the name and the options that a version 1 stream lacks must
        // come out as defaults, not as the sample's values.
        CRGBRecipe recipe = Sample();
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        recipe.Serialize(ar);
        EXPECT_EQ(recipe.GetPlane(1).name, "g");
        EXPECT_EQ(recipe.name, "");
        EXPECT_EQ(recipe.firstOption, 1);
        EXPECT_EQ(recipe.secondOption, 1);
        EXPECT_EQ(recipe.combinedOption, 1);
    }
    {
        // Five planes: the last two are read past, so the name behind them is found; fewer
        // planes than three leave the rest reset.
        for (int planes : {5, 1}) {
            Bytes bytes;
            {
                CArchiveStream ar(&bytes, CArchiveStream::kStore);
                ar << int32_t{3} << int32_t{planes};
                for (int i = 0; i < planes; ++i) StorePlane(ar, "p" + std::to_string(i));
                // In version 3 the name and two options follow the planes. Loading must use up
                // exactly these for Remaining() to reach 0.
                ar << std::string("Five") << int32_t{1} << int32_t{1};
            }
            CRGBRecipe recipe = Sample();
            recipe.combinedOption = 0;
            CArchiveStream ar(&bytes, CArchiveStream::kLoad);
            recipe.Serialize(ar);
            EXPECT_EQ(ar.Remaining(), 0u);
            EXPECT_EQ(recipe.GetPlaneCount(), 3);
            EXPECT_EQ(recipe.GetPlane(0).name, "p0");
            // With one plane in the stream, plane 2 must be blank although the sample had named it
            // "blue".
            EXPECT_EQ(recipe.GetPlane(2).name, planes == 5 ? "p2" : "");
            EXPECT_EQ(recipe.GetPlane(2).formula.expression, planes == 5 ? "expr p2" : "");
            EXPECT_EQ(recipe.name, "Five");
            EXPECT_EQ(recipe.combinedOption, 1) << "version 3 has none; both options on force it";
        }
    }
}

}  // namespace
}  // namespace halvarn
