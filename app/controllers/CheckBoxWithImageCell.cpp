/*
 * Works out one row of the folder tree from its frame. LayoutForFrame cuts the frame into areas,
 * and both PlanDrawing and HitTest place their images in those areas through Centered, so clicks
 * are judged against the same positions that were drawn. The caller sets the icon, title and check
 * state before asking for either.
 */
#include "app/controllers/CheckBoxWithImageCell.h"

#include <algorithm>

namespace menvara::controllers {

using platform::Image;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

constexpr double kCheckboxGap = 2;
constexpr double kIconGap = 4;
constexpr double kHeaderWidth = 40;

}  // namespace

std::optional<Image> CheckBoxWithImageCell::HighlightedImageForImage(const std::optional<Image>& image) {
    if (!image) return std::nullopt;
    return platform::DarkenedImage(*image, 0.2);
}

CheckBoxWithImageCell::Layout CheckBoxWithImageCell::LayoutForFrame(const Rect& frame, bool forHitTest) const {
    const double h = frame.height;
    Layout layout;
    double x = frame.x;
    if (m_drawCheckbox) {
        layout.checkbox = Rect{x, frame.y, h, h};
        x += h + kCheckboxGap;
    }
    layout.icon = Rect{x, frame.y, h, h};
    x += h + kIconGap;
    // With x 0, width 200, height 22 and a check box, the icon starts at 24 and x ends at 50. The
    // rest is 150, so the title gets 110 and the header starts at 160.
    const double rest = std::max(0.0, frame.MaxX() - x);
    layout.title = Rect{x, frame.y, std::max(0.0, rest - kHeaderWidth), h};
    // In a narrow frame the header stays right of the icon, even if it then runs past the frame's
    // edge.
    const double headerX = std::max(x, frame.MaxX() - kHeaderWidth);
    layout.header = Rect{headerX, frame.y, forHitTest ? kHeaderHitSize : kHeaderWidth, h};
    return layout;
}

Rect CheckBoxWithImageCell::Centered(const Rect& square, double height, const Size& size) {
    // One offset, taken from the heights, serves both axes: a 16-point image in a 22-point row
    // moves by 3 right and 3 down.
    const double offset = (height - size.height) / 2;
    return Rect{square.x + offset, square.y + offset, size.width, size.height};
}

const std::optional<Image>& CheckBoxWithImageCell::CheckboxImage() const {
    if (m_objectValue == 1) return m_alternateImage;
    if (m_objectValue == -1 && m_mixedImage) return m_mixedImage;
    return m_image;
}

CheckBoxWithImageCell::DrawPlan CheckBoxWithImageCell::PlanDrawing(const Rect& frame) {
    const double h = frame.height;
    const Layout layout = LayoutForFrame(frame, false);
    DrawPlan plan;
    if (m_icon)
        plan.images.push_back({DrawnImage::Role::Icon, Centered(layout.icon, h, m_icon->DisplaySize()), *m_icon});
    const std::optional<Image>& box = CheckboxImage();
    if (box && m_drawCheckbox) {
        // The darkened check box is a temporary copy, so the stored image keeps its colours for
        // the next row.
        Image drawn = m_highlighted ? *HighlightedImageForImage(box) : *box;
        plan.images.push_back({DrawnImage::Role::Checkbox, Centered(layout.checkbox, h, box->DisplaySize()), drawn});
    } else if (m_headerIcon) {
        m_headerIcon->SetDisplaySize(Size{kHeaderIconSize, kHeaderIconSize});
        if (m_highlighted) m_headerIcon = HighlightedImageForImage(m_headerIcon);
        plan.images.push_back(
            {DrawnImage::Role::HeaderIcon, Centered(layout.header, h, m_headerIcon->DisplaySize()), *m_headerIcon});
    }
    plan.titleRect = layout.title;
    plan.title = m_title;
    return plan;
}

int CheckBoxWithImageCell::HitTest(const Point& point, const Rect& frame, const Size& titleSize) const {
    const double h = frame.height;
    const Layout layout = LayoutForFrame(frame, true);
    if (m_drawCheckbox) {
        Rect region;
        if (m_icon) region = region.Union(Centered(layout.icon, h, m_icon->DisplaySize()));
        if (const std::optional<Image>& box = CheckboxImage())
            region = region.Union(Centered(layout.checkbox, h, box->DisplaySize()));
        region = region.Union(Rect{layout.title.x, layout.title.y, titleSize.width, titleSize.height});
        return region.Contains(point) ? kHitTrackableArea : kHitNone;
    }
    // In a 36-point row this square starts 6 points into the header area and the 20-point icon 8
    // points in, so the icon lies wholly inside the square.
    const Rect square = Centered(layout.header, h, Size{kHeaderHitSize, kHeaderHitSize});
    return square.Contains(point) ? kHitTrackableArea : kHitNone;
}

}  // namespace menvara::controllers
