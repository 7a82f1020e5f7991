/*
 * Checks the zone number a point gets in a rectangle: 1 to 8 clockwise from the top-left corner, 9
 * inside, 0 outside.
 */
#include "imaging/tracker_rect.h"

#include <gtest/gtest.h>

namespace halvarn {
namespace {

TEST(TrackerRect, ZonesOfAHundredPixelSquare) {
    TTrackerRect tracker;
    tracker.rect = TImageRect{0, 0, 100, 100};
    ASSERT_EQ(tracker.handleWidth, 6);
    struct Case {
        int x, y, zone;
    };
    // Right and bottom are exclusive: 99 still hits, 100 misses. With 6-pixel handles, 0 to 5 and
    // 94 to 99 are handle.
    const Case cases[] = {{0, 0, 1},  {50, 2, 2},  {97, 3, 3},   {99, 50, 4},  {99, 99, 5},  {50, 95, 6},
                          {3, 97, 7}, {5, 50, 8},  {50, 50, 9},  {100, 50, 0}, {-1, 50, 0},  {50, 100, 0},
                          {6, 6, 9},  {94, 94, 5}, {93, 93, 9}};
    for (const Case& c : cases) EXPECT_EQ(tracker.HitTest(c.x, c.y), c.zone) << c.x << "," << c.y;
    // Handles wider than half the rectangle: top wins over bottom, left over right.
    tracker.rect = TImageRect{0, 0, 8, 8};
    EXPECT_EQ(tracker.HitTest(3, 3), 1);
    // 7 is past the near handles' 0 to 5, so the far corner wins.
    EXPECT_EQ(tracker.HitTest(7, 7), 5);
    tracker.SetHandleWidth(2);
    EXPECT_EQ(tracker.HitTest(3, 3), 9);
}

}  // namespace
}  // namespace halvarn
