// The available-data tree: filing, latest and previous times, completeness, supersession,
// removal of outdated products and the shared file object of a file with several products.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FakeFile;
using test::FakeFileSpec;

std::string WriteFile(const fs::path& path, const std::string& bytes = "data") {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// The tree of the presentation layers: previous times kept, outdated products removed.
struct LayerTree : CAvailableData {
    LayerTree() : CAvailableData("Test", true) { SetRemoveOutdated(true); }
};

std::set<int64_t> ProductTimes(CAvailableData& tree, const std::string& name) {
    std::set<int64_t> times;
    for (const auto& [source, service] : tree.Services())
        for (const auto& [code, type] : service.m_types)
            for (const auto& [subName, sub] : type.m_subTypes)
                for (const auto& [time, node] : sub.m_times)
                    if (node.m_products.count(name)) times.insert(time);
    return times;
}

TEST(AvailableData, LatestAndPreviousTimesThroughEarlyAndLateFiles) {
    test::TempDir dir;
    LayerTree tree;
    struct Step {
        int64_t time;
        int64_t latest, previous;
        std::set<int64_t> kept;
    };
    // t1 < t2 < t3, then t0 (earlier than all), then a late file between previous and latest.
    const Step steps[] = {
        {100, 100, 0, {100}},
        {200, 200, 100, {100, 200}},
        {300, 300, 200, {200, 300}},
        {50, 300, 50, {50, 300}},
        {250, 300, 250, {250, 300}},
        {300, 300, 250, {250, 300}},  // the latest time again changes nothing
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        const std::string path = WriteFile(dir.path() / ("f" + std::to_string(n++)));
        std::vector<CAvailableDataProduct*> touched;
        ASSERT_TRUE(tree.AddFile(new FakeFile({.path = path, .time = step.time}), &touched));
        ASSERT_EQ(touched.size(), 1u);
        EXPECT_EQ(touched[0]->m_time.GetTime(), step.time);

        CAvailableDataSubType* sub = nullptr;
        ASSERT_TRUE(tree.FindSubType("MSG4", 0, "Full disk", &sub));
        EXPECT_EQ(sub->m_latestTimes.at("VIS006"), step.latest);
        EXPECT_EQ(sub->m_previousTimes.at("VIS006"), step.previous);
        EXPECT_EQ(ProductTimes(tree, "VIS006"), step.kept);
        EXPECT_EQ(FakeFile::Live(), static_cast<int>(step.kept.size()));

        CAvailableDataProduct* latest = nullptr;
        ASSERT_TRUE(tree.FindLatestProduct("MSG4", 0, "Full disk", "VIS006", &latest));
        EXPECT_EQ(latest->m_time.GetTime(), step.latest);
        CAvailableDataProduct* previous = nullptr;
        EXPECT_EQ(tree.FindPreviousProduct("MSG4", 0, "Full disk", "VIS006", &previous), step.kept.count(step.previous) > 0);
    }
    // Removed products took their data files with them; the kept ones are still there.
    int onDisk = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) onDisk += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(onDisk, 2);
}

TEST(AvailableData, CompletenessFollowsTheExpectedSegments) {
    test::TempDir dir;
    CAvailableData tree("Test", true);
    struct Case {
        int32_t count;
        std::vector<int32_t> segments;
        bool complete;
    };
    const Case cases[] = {
        {1, {1}, true},
        {0, {1}, false},
        {0, {1, 2, 3}, false},
        {3, {1, 3}, false},
        {3, {3, 1, 2}, true},
        {3, {1, 1, 2}, false},  // a segment arriving twice is held once
    };
    int64_t time = 1000;
    for (const Case& c : cases) {
        ++time;
        CAvailableDataProduct* product = nullptr;
        for (int32_t segment : c.segments) {
            std::vector<CAvailableDataProduct*> touched;
            ASSERT_TRUE(tree.AddFile(new FakeFile({.path = "", .time = time, .segment = segment, .first = 1,
                                                   .last = std::max(c.count, 1), .count = c.count}),
                                     &touched));
            product = touched.at(0);
        }
        EXPECT_EQ(product->IsComplete(), c.complete) << "count " << c.count << " time " << time;
    }
}

TEST(AvailableData, ASegmentFiledAgainReplacesTheFirstFile) {
    test::TempDir dir;
    LayerTree tree;
    const std::string first = WriteFile(dir.path() / "first");
    const std::string second = WriteFile(dir.path() / "second");
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = first, .segment = 2, .first = 1, .last = 2, .count = 2,
                                           .stamp = 50, .sequence = 7})));
    // Another file for the same segment: the first data file and its object go.
    std::vector<CAvailableDataProduct*> touched;
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = second, .segment = 2, .first = 1, .last = 2, .count = 2,
                                           .stamp = 40, .sequence = 3}),
                             &touched));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(FakeFile::Live(), 1);
    CAvailableDataSegment* segment = nullptr;
    ASSERT_TRUE(touched[0]->FindSegment(2, &segment));
    EXPECT_EQ(segment->m_strPath, second);
    EXPECT_EQ(touched[0]->m_nSequenceNumber, 7);  // the greatest of its files
    EXPECT_EQ(touched[0]->m_timeStamp.GetTime(), 50);  // only the first segment's file sets it

    // The first segment's file gives the product its time stamp, whenever it arrives.
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir.path() / "one"), .segment = 1, .first = 1,
                                           .last = 2, .count = 2, .stamp = 20})));
    EXPECT_EQ(touched[0]->m_timeStamp.GetTime(), 20);

    // The same data file filed again under a new object survives the replacement.
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = second, .segment = 2, .first = 1, .last = 2, .count = 2})));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(FakeFile::Live(), 2);
}

TEST(AvailableData, AFileOfTwoProductsLivesUntilItsLastProductGoes) {
    test::TempDir dir;
    LayerTree tree;
    // A at t1 (file 1, also named B), then A alone at t2 and t3: the product A at t1, which
    // owned file 1 first, is removed while B at t1 still refers to the file.
    const std::string shared = WriteFile(dir.path() / "shared");
    std::vector<CAvailableDataProduct*> touched;
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = shared, .products = {"A", "B"}, .time = 100}), &touched));
    ASSERT_EQ(touched.size(), 2u);
    EXPECT_EQ(touched[1]->m_strName, "B");
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir.path() / "a2"), .products = {"A"}, .time = 200})));
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir.path() / "a3"), .products = {"A"}, .time = 300})));
    EXPECT_FALSE(tree.FindProduct("MSG4", 0, "Full disk", 100, "A"));

    CAvailableDataSegment* segment = nullptr;
    ASSERT_TRUE(tree.FindSegment("MSG4", 0, "Full disk", 100, "B", 1, &segment));
    ASSERT_NE(segment->GetFile(), nullptr);
    EXPECT_EQ(segment->GetFile()->GetSourceName(true), "MSG4");  // still a live object
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_EQ(FakeFile::Live(), 3);

    // B moves on twice: its product at t1 goes, and with it the file and its data.
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir.path() / "b2"), .products = {"B"}, .time = 200})));
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir.path() / "b3"), .products = {"B"}, .time = 300})));
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_EQ(FakeFile::Live(), 4);
}

TEST(AvailableData, FilingRulesAndRefusals) {
    CAvailableData tree("Test", true);
    EXPECT_FALSE(tree.AddFile(nullptr));
    FakeFile nameless({.path = "", .products = {}});
    EXPECT_FALSE(tree.AddFile(&nameless));  // the caller keeps it

    // An empty sub-type is filed as "Unnamed"; the file's own lookup does not find it.
    auto* file = new FakeFile({.path = "", .subType = ""});
    ASSERT_TRUE(tree.AddFile(file));
    EXPECT_TRUE(tree.FindProduct("MSG4", 0, "Unnamed", 1000, "VIS006"));
    CAvailableDataProduct record;
    record.m_strName = "VIS006";
    EXPECT_FALSE(tree.FindProductOfFile(file, record));

    // Without the remove-outdated flag nothing is deleted, whatever arrives.
    tree.AddFile(new FakeFile({.path = "", .time = 1}));
    tree.AddFile(new FakeFile({.path = "", .time = 2}));
    tree.AddFile(new FakeFile({.path = "", .time = 3}));
    EXPECT_EQ(ProductTimes(tree, "VIS006"), (std::set<int64_t>{1, 2, 3, 1000}));
    EXPECT_TRUE(tree.IsOutdatedProduct(*[&] {
        CAvailableDataProduct* p = nullptr;
        tree.FindProduct("MSG4", 0, "Full disk", 1, "VIS006", &p);
        return p;
    }()));
    // Switching removal on sweeps the whole tree with the next file, whatever its name.
    tree.SetRemoveOutdated(true);
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = "", .products = {"X"}, .time = 5})));
    EXPECT_EQ(ProductTimes(tree, "VIS006"), (std::set<int64_t>{2, 3, 1000}));
}

// Preview names that follow the segment, so a later segment can find no preview.
struct PreviewTree : LayerTree {
    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct*, bool) override {
        return "preview" + std::to_string(file->GetSegmentNumber(true)) + ".png";
    }
};

TEST(AvailableData, APreviewThatIsGoneIsDeletedOnlyWhenTheProductMadeIt) {
    for (const bool owned : {false, true}) {
        SCOPED_TRACE(owned);
        test::TempDir dir;
        PreviewTree tree;
        const std::string preview = WriteFile(dir.path() / "preview1.png");
        std::vector<CAvailableDataProduct*> touched;
        ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir.path() / "s1"), .segment = 1, .last = 2,
                                               .count = 2}),
                                 &touched));
        CAvailableDataProduct* product = touched[0];
        EXPECT_EQ(product->m_strPreviewImagePath, preview);
        product->m_bOwnsPreviewFiles = owned;
        ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir.path() / "s2"), .segment = 2, .last = 2,
                                               .count = 2})));
        EXPECT_TRUE(product->m_strPreviewImagePath.empty());
        EXPECT_EQ(fs::exists(preview), !owned);
    }
}

TEST(AvailableData, CopiesShareOrDropTheFilesButNeverDeleteThem) {
    test::TempDir dir;
    std::vector<std::string> paths;
    {
        LayerTree tree;
        for (int32_t segment : {1, 2, 3, 5, 7, 8}) {
            paths.push_back(WriteFile(dir.path() / ("s" + std::to_string(segment))));
            ASSERT_TRUE(tree.AddFile(new FakeFile({.path = paths.back(), .time = 1700000000, .segment = segment,
                                                   .first = 1, .last = 8, .count = 8, .sequence = segment})));
        }
        CAvailableDataProduct* live = nullptr;
        ASSERT_TRUE(tree.FindProduct("MSG4", 0, "Full disk", 1700000000, "VIS006", &live));
        EXPECT_EQ(live->GetDescription(true, true, false, false),
                  "Service: HRIT, MSG4\r\nType: Image data, Full disk\r\nProduct: VIS006\r\n"
                  "Date: Tue, Nov 14, 2023\r\nTime: 22:13:20 (UTC)\r\nSegments: 6 of 8 (1-3, 5, 7, 8)");
        {
            CAvailableData light("Light", true);
            light.Assign(&tree);
            CAvailableData full("Full", true);
            full.CopyFrom(tree);
            CAvailableDataProduct* copy = nullptr;
            ASSERT_TRUE(light.FindProduct("MSG4", 0, "Full disk", 1700000000, "VIS006", &copy));
            EXPECT_EQ(copy->GetSegmentCount(), 6);
            EXPECT_EQ(copy->m_nSequenceNumber, 8);
            EXPECT_EQ(copy->m_nExpectedSegments, 8);
            CAvailableDataSegment* segment = nullptr;
            ASSERT_TRUE(copy->FindSegment(5, &segment));
            EXPECT_TRUE(segment->m_strPath.empty());
            EXPECT_EQ(segment->GetFile(), nullptr);
            ASSERT_TRUE(full.FindSegment("MSG4", 0, "Full disk", 1700000000, "VIS006", 5, &segment));
            EXPECT_EQ(segment->m_strPath, paths[3]);
            EXPECT_NE(segment->GetFile(), nullptr);
            EXPECT_FALSE(segment->OwnsFile());
        }
        for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_EQ(FakeFile::Live(), 6);
    }
    // The tree's own segments had the duty to delete their data files.
    for (const std::string& path : paths) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(FakeFile::Live(), 0);
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// A mission tree that knows its files by mask; each file's name length is its segment number.
struct FolderTree : CAvailableData {
    struct File : FakeFile {
        File() : FakeFile({.path = "", .last = 20, .count = 20}) {}
        std::string GetCanonicalName(bool, bool, bool) override { return GetPath(); }
        int32_t GetSegmentNumber(bool) override { return static_cast<int32_t>(GetName().size()); }
    };
    FolderTree() : CAvailableData("Folders", true) { m_fileMasks = {"*.dat"}; }
    CAcquiredFile* CreateFileObject() override { return new File; }
};

TEST(AvailableData, RebuildFilesTheMatchingFilesOfAFolderTree) {
    test::TempDir dir;
    fs::create_directories(dir / "sub");
    for (const char* name : {"one.dat", "sub/three.dat", "skip.txt", "x preview.dat"}) WriteFile(dir / name);
    fs::create_directories(dir / "folder.dat");  // a folder is no file, whatever its name
    FolderTree tree;
    EXPECT_FALSE(tree.Rebuild("", false));
    ASSERT_TRUE(tree.Rebuild(dir.path().string(), false));
    CAvailableDataProduct* product = nullptr;
    ASSERT_TRUE(tree.FindProduct("MSG4", 0, "Full disk", 1000, "VIS006", &product));
    EXPECT_EQ(product->GetSegmentCount(), 2);
    CAvailableDataSegment* segment = nullptr;
    ASSERT_TRUE(product->FindSegment(9, &segment));
    EXPECT_EQ(segment->m_strPath, (dir / "sub/three.dat").string());
    EXPECT_TRUE(product->FindSegment(7));
    EXPECT_EQ(FakeFile::Live(), 2);

    tree.StopRebuild();
    EXPECT_TRUE(tree.RebuildFromFolders(dir.path().string(), false));  // stopped: files nothing new
    EXPECT_EQ(FakeFile::Live(), 2);
}

// A layer's tree read back from archive folders: files whose name is their data time.
struct ArchiveTree : FolderTree {
    struct TimedFile : File {
        int64_t GetTime(bool) override { return std::stoll(GetName()); }
    };
    ArchiveTree() { SetRemoveOutdated(true); }
    CAcquiredFile* CreateFileObject() override { return new TimedFile; }
};

TEST(AvailableData, RebuildOfSeveralFoldersDropsOutdatedProductsButNeverTheirFiles) {
    test::TempDir dir;
    fs::create_directories(dir / "a/day");
    fs::create_directories(dir / "b");
    std::vector<std::string> paths;
    for (const char* name : {"a/100.dat", "a/day/200.dat", "b/300.dat"}) paths.push_back(WriteFile(dir / name));
    {
        ArchiveTree tree;
        ASSERT_TRUE(tree.Rebuild(std::vector<std::string>{(dir / "a").string(), (dir / "b").string()}));
        EXPECT_EQ(tree.GetRebuildCount(), 3);
        EXPECT_EQ(ProductTimes(tree, "VIS006"), (std::set<int64_t>{200, 300}));
        for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path << " is the archive's";
        EXPECT_FALSE(tree.Rebuild(std::vector<std::string>{(dir / "missing").string()}));
        // A tree that files as it receives still deletes the working copies it outdates.
        for (const char* name : {"400.dat", "500.dat", "600.dat"}) {
            auto* file = tree.CreateFileObject();
            ASSERT_TRUE(file->Open(WriteFile(dir / name), false));
            ASSERT_TRUE(tree.AddFile(file));
        }
        EXPECT_FALSE(fs::exists(dir / "400.dat"));
    }
    for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(FakeFile::Live(), 0);
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

TEST(AvailableData, WithoutPreviousTimesALateFileStaysValidForItsCaller) {
    test::TempDir dir;
    CAvailableData tree("Latest only", false);
    tree.SetRemoveOutdated(true);
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir / "new"), .time = 200})));
    std::vector<CAvailableDataProduct*> touched;
    const std::string late = WriteFile(dir / "late");
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = late, .time = 100}), &touched));
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched[0]->m_time.GetTime(), 100);  // still the live product
    CAvailableDataSegment* segment = nullptr;
    ASSERT_TRUE(touched[0]->FindSegment(1, &segment));
    EXPECT_EQ(segment->GetFile()->GetPath(), late);
    EXPECT_FALSE(tree.FindPreviousProduct("MSG4", 0, "Full disk", "VIS006"));
    // The next filing removes it, data file and all.
    ASSERT_TRUE(tree.AddFile(new FakeFile({.path = WriteFile(dir / "newer"), .time = 300})));
    EXPECT_EQ(ProductTimes(tree, "VIS006"), (std::set<int64_t>{300}));
    EXPECT_FALSE(fs::exists(late));
    EXPECT_EQ(FakeFile::Live(), 1);
}

}  // namespace
}  // namespace halvarn
