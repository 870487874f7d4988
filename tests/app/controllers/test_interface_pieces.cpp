// Value transformers, the integer formatter and the tree cell's layout, drawing and hit tests.
#include <gtest/gtest.h>

#include <cmath>

#include "app/controllers/CheckBoxWithImageCell.h"
#include "app/controllers/OnlyIntegerValueFormatter.h"
#include "app/controllers/ValueTransformers.h"

using namespace menvara::controllers;
using namespace menvara::platform;

namespace {

// Feeds fixed inputs to the text conversions and to a tree cell, and compares the exact text,
// rectangles and pixels that come back. The cell is first given its images and flags through
// setters; LayoutForFrame, PlanDrawing and HitTest then answer from that state for the same frame.
// The numbers of the three therefore belong together: a change to the layout has to be followed
// through the drawn rectangles and the hit points as well.
TEST(ValueTransformersTest, FileSizes) {
    const auto& t = FileSizeToStringTransformer::GetSingleton();
    const double k = 1024;
    // The unit changes before a full 1024 is reached: 500 / 1024 = 0.488 reads 0.5 KB and 1023 /
    // 1024 = 0.999 reads 1.0 KB. Bytes have no decimal place, and a negative size stays in bytes.
    const std::pair<double, const char*> cases[] = {
        {0, "0 BYTES"},          {1, "1 BYTES"},         {500, "0.5 KB"},
        {1023, "1.0 KB"},        {1536, "1.5 KB"},       {1048576, "1.0 MB"},
        {k * k * k, "1.0 GB"},   {k * k * k * k, "1.0 TB"},
        {k * k * k * k * k, "1024.0 TB"},  // beyond the unit table: stays in TB
        {k * k * k * k * k * k, "1048576.0 TB"},
        {-5, "-5 BYTES"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(t.TransformedValue(value), text) << value;
    // Infinity does not shrink when divided, so the walk through the units has to stop at the last
    // one and not wait for a small value.
    EXPECT_EQ(t.TransformedValue(HUGE_VAL), "inf TB");
    EXPECT_FALSE(t.TransformedValue(std::nullopt));
    EXPECT_EQ(t.ReverseTransformedValue(42.0), 42.0);
    EXPECT_TRUE(FileSizeToStringTransformer::AllowsReverseTransformation());
    EXPECT_EQ(&FileSizeToStringTransformer::GetSingleton(), &t);
}

TEST(ValueTransformersTest, Ratings) {
    RatingToTextTransformer t;
    // Values outside 2 to 5 take the text of the nearer end: -3 and 0 read like 1, and 7 reads
    // like 5.
    const std::pair<long long, const char*> cases[] = {{-3, "( Worse )"}, {0, "( Worse )"}, {1, "( Worse )"},
                                                       {2, "( Poor )"},   {3, "( Average )"}, {4, "( Good )"},
                                                       {5, "( Excellent )"}, {7, "( Excellent )"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(t.TransformedValue(value), text) << value;
    EXPECT_FALSE(t.TransformedValue(std::nullopt));
    EXPECT_FALSE(t.ReverseTransformedValue("( Good )"));
    EXPECT_FALSE(RatingToTextTransformer::AllowsReverseTransformation());
}

TEST(OnlyIntegerValueFormatterTest, AcceptsOnlyNonNegativeWholeNumbers) {
    OnlyIntegerValueFormatter formatter;
    // Blanks around the number and a plus sign pass, and -0 passes because its value is not below
    // zero. The long row of nines exceeds any 64-bit integer and is still accepted, so overflow
    // must not count as bad input.
    const std::pair<const char*, bool> cases[] = {
        {"12", true},  {"0", true},    {" 7 ", true},  {"+3", true},  {"-0", true},
        {"-3", false}, {"1.5", false}, {"12a", false}, {"a1", false}, {" ", false},
        {"-", false},  {"99999999999999999999999", true},
    };
    for (const auto& [text, accepted] : cases) {
        // The marker text reveals any write: these inputs, accepted or not, must leave the
        // replacement alone.
        std::string replacement = "unchanged";
        EXPECT_EQ(formatter.IsPartialStringValid(text, &replacement), accepted) << text;
        EXPECT_EQ(replacement, "unchanged") << text;
    }
    // Deleting the last digit leaves 0.
    std::string replacement;
    EXPECT_FALSE(formatter.IsPartialStringValid("", &replacement));
    EXPECT_EQ(replacement, "0");
}

// Opaque white as the default makes darkening easy to read off a pixel.
Image Square(double points, Pixel fill = {255, 255, 255, 255}) {
    Image image(static_cast<int>(points), static_cast<int>(points), fill);
    return image;
}

TEST(CheckBoxWithImageCellTest, HeaderRowLayoutDrawingAndHitArea) {
    CheckBoxWithImageCell cell;
    EXPECT_TRUE(cell.DrawCheckbox());
    EXPECT_EQ(cell.LineBreakMode(), 4);
    EXPECT_FALSE(cell.HeaderIcon());
    cell.SetDrawCheckbox(false);
    cell.SetIcon(Square(24));
    cell.SetHeaderIcon(Square(32));
    cell.SetAttributedTitle(AttributedText("Archive.olm", TextStyle{}));
    const Rect frame{10, 100, 400, 36};

    // The icon square takes the row height, the title starts 4 points after it (10 + 36 + 4 = 50),
    // and the last 40 points belong to the header: 410 - 40 = 370, which leaves 320 for the title.
    auto layout = cell.LayoutForFrame(frame, false);
    EXPECT_EQ(layout.icon, (Rect{10, 100, 36, 36}));  // the icon square at the left edge
    EXPECT_EQ(layout.title, (Rect{50, 100, 320, 36}));
    EXPECT_EQ(layout.header, (Rect{370, 100, 40, 36}));

    auto plan = cell.PlanDrawing(frame);
    ASSERT_EQ(plan.images.size(), 2u);
    EXPECT_EQ(plan.images[0].role, CheckBoxWithImageCell::DrawnImage::Role::Icon);
    // The image is centred in its square: (36 - 24) / 2 = 6 points in from the left and the top.
    EXPECT_EQ(plan.images[0].rect, (Rect{16, 106, 24, 24}));
    EXPECT_EQ(plan.images[1].role, CheckBoxWithImageCell::DrawnImage::Role::HeaderIcon);
    EXPECT_EQ(plan.images[1].rect, (Rect{378, 108, 20, 20}));  // 8 right of and below the header corner
    EXPECT_EQ(plan.titleRect, layout.title);
    EXPECT_EQ(plan.title.PlainText(), "Archive.olm");

    // The hit square is 24 points around the 20-point icon.
    const Size title{80, 16};
    EXPECT_EQ(cell.HitTest(Point{377, 107}, frame, title), 4);  // 1-2 points outside the icon
    EXPECT_EQ(cell.HitTest(Point{376, 106}, frame, title), 4);
    // The square spans 376 to 400. Its left edge counts as inside and its right edge does not, so
    // 376 hits while 375 and 400 miss.
    EXPECT_EQ(cell.HitTest(Point{375, 106}, frame, title), 0);
    EXPECT_EQ(cell.HitTest(Point{400, 120}, frame, title), 0);
    EXPECT_EQ(cell.HitTest(Point{60, 110}, frame, title), 0);  // the title does not close the store

    // While highlighted the darkened close icon replaces the header icon.
    cell.SetHighlighted(true);
    auto highlighted = cell.PlanDrawing(frame);
    // Highlighting scales the colour by 0.8, 255 to 204, and leaves alpha as it was.
    EXPECT_EQ(highlighted.images[1].image.At(0, 0), (Pixel{204, 204, 204, 255}));
    EXPECT_EQ(cell.HeaderIcon()->At(0, 0), (Pixel{204, 204, 204, 255}));
}

TEST(CheckBoxWithImageCellTest, FolderRowDrawsTheBoxOfItsStateAndTracksItsPieces) {
    CheckBoxWithImageCell cell;
    cell.SetIcon(Square(18));
    cell.SetImage(Square(14, Pixel{0, 0, 255, 255}));
    cell.SetAlternateImage(Square(14, Pixel{0, 255, 0, 255}));
    cell.SetHeaderIcon(Square(20));
    const Rect frame{0, 0, 300, 22};
    // Two points separate the box and the icon, and the title follows 4 points later: 24 + 22 + 4
    // = 50. The 40 points at the right end stay reserved although no header icon is drawn: 300 -
    // 40 - 50 = 210.
    auto layout = cell.LayoutForFrame(frame, false);
    EXPECT_EQ(layout.checkbox, (Rect{0, 0, 22, 22}));
    EXPECT_EQ(layout.icon, (Rect{24, 0, 22, 22}));
    EXPECT_EQ(layout.title, (Rect{50, 0, 210, 22}));

    cell.SetObjectValue(1);
    auto ticked = cell.PlanDrawing(frame);
    ASSERT_EQ(ticked.images.size(), 2u);  // icon and box; no header icon with a box
    EXPECT_EQ(ticked.images[0].rect, (Rect{26, 2, 18, 18}));
    EXPECT_EQ(ticked.images[1].role, CheckBoxWithImageCell::DrawnImage::Role::Checkbox);
    EXPECT_EQ(ticked.images[1].rect, (Rect{4, 4, 14, 14}));
    EXPECT_EQ(ticked.images[1].image.At(3, 3), (Pixel{0, 255, 0, 255}));
    // A value of -1 draws the plain image, not the alternate one, so being non-zero is not enough
    // to show a tick.
    cell.SetObjectValue(-1);
    EXPECT_EQ(cell.PlanDrawing(frame).images[1].image.At(3, 3), (Pixel{0, 0, 255, 255}));
    cell.SetHighlighted(true);
    EXPECT_EQ(cell.PlanDrawing(frame).images[1].image.At(3, 3), (Pixel{0, 0, 204, 255}));

    // The title is hit only as far as its measured size: 50 + 100 = 150, so 140 hits and 200
    // misses although the layout rectangle reaches 260.
    const Size title{100, 16};
    EXPECT_EQ(cell.HitTest(Point{5, 5}, frame, title), 4);     // the box
    EXPECT_EQ(cell.HitTest(Point{30, 10}, frame, title), 4);   // the icon
    EXPECT_EQ(cell.HitTest(Point{140, 10}, frame, title), 4);  // the title
    EXPECT_EQ(cell.HitTest(Point{140, 21}, frame, title), 0);  // below the pieces
    EXPECT_EQ(cell.HitTest(Point{200, 5}, frame, title), 0);   // past the title
    EXPECT_EQ(cell.HitTest(Point{290, 5}, frame, title), 0);   // the empty end of the row

    EXPECT_FALSE(CheckBoxWithImageCell::HighlightedImageForImage(std::nullopt));
    auto transparent = CheckBoxWithImageCell::HighlightedImageForImage(Square(2, Pixel{0, 0, 0, 0}));
    EXPECT_EQ(transparent->At(1, 1), (Pixel{0, 0, 0, 0}));
}

}  // namespace
