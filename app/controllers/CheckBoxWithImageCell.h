#pragma once
// The cell of the folder tree's name column: in one row a check box, the folder
// icon and the folder's text; on a store's header row the icon, the text and a
// close icon at the right end. It lays the row out, says what to draw where, and
// decides which clicks toggle the row. Coordinates are the view's, y downwards.
#include <optional>
#include <vector>

#include "app/platform/AttributedText.h"
#include "app/platform/Geometry.h"
#include "app/platform/Image.h"

namespace menvara::controllers {

class CheckBoxWithImageCell {
public:
    // The pieces of a row, cut from the left edge of the frame one after another.
    struct Layout {
        platform::Rect checkbox;  // H wide (empty without check box), then a gap of 2
        platform::Rect icon;      // H wide, then a gap of 4
        platform::Rect title;     // the rest but the last 40 points
        platform::Rect header;    // the last 40 points; the first 24 of them for hit tests
    };
    struct DrawnImage {
        enum class Role { Icon, Checkbox, HeaderIcon };
        Role role;
        platform::Rect rect;  // where it goes, at its own size
        platform::Image image;
    };
    struct DrawPlan {
        std::vector<DrawnImage> images;  // in drawing order, each source-over and opaque
        platform::Rect titleRect;
        platform::AttributedText title;
    };

    // Hit-test answers.
    static constexpr int kHitNone = 0;
    static constexpr int kHitTrackableArea = 4;

    // Header icons are drawn at 20 points, their hit square is 24 points.
    static constexpr double kHeaderIconSize = 20;
    static constexpr double kHeaderHitSize = 24;

    void SetIcon(std::optional<platform::Image> icon) { m_icon = std::move(icon); }
    const std::optional<platform::Image>& GetIcon() const { return m_icon; }
    void SetDrawCheckbox(bool draw) { m_drawCheckbox = draw; }
    bool DrawCheckbox() const { return m_drawCheckbox; }
    void SetHeaderIcon(std::optional<platform::Image> icon) { m_headerIcon = std::move(icon); }
    const std::optional<platform::Image>& HeaderIcon() const { return m_headerIcon; }

    // The empty box and the ticked box.
    void SetImage(std::optional<platform::Image> image) { m_image = std::move(image); }
    void SetAlternateImage(std::optional<platform::Image> image) { m_alternateImage = std::move(image); }
    // The mixed box; without it a mixed state shows the empty box.
    void SetMixedImage(std::optional<platform::Image> image) { m_mixedImage = std::move(image); }
    // The check state: 1 ticked, 0 not, -1 mixed.
    void SetObjectValue(int value) { m_objectValue = value; }
    int ObjectValue() const { return m_objectValue; }
    void SetHighlighted(bool highlighted) { m_highlighted = highlighted; }
    void SetAttributedTitle(platform::AttributedText title) { m_title = std::move(title); }
    const platform::AttributedText& AttributedTitle() const { return m_title; }

    // A new cell truncates its title at the tail and is selectable.
    static constexpr int kLineBreakByTruncatingTail = 4;
    int LineBreakMode() const { return kLineBreakByTruncatingTail; }
    bool IsSelectable() const { return true; }

    // A darkened copy (black at alpha 0.2 over the painted pixels); none for none.
    static std::optional<platform::Image> HighlightedImageForImage(const std::optional<platform::Image>& image);

    Layout LayoutForFrame(const platform::Rect& frame, bool forHitTest) const;

    // What drawWithFrame draws: the icon, the check box (or else the header
    // icon at 20 by 20 points), then the title. While highlighted, the check box
    // is drawn darkened and the darkened header icon replaces the header icon.
    DrawPlan PlanDrawing(const platform::Rect& frame);

    // The answer for a click at `point` (view coordinates) in a row with this
    // frame, the title's own size given. With the check box: the bounding
    // rectangle of the check box and icon (placed as drawn) and the title at the
    // title area's origin is trackable; elsewhere nothing toggles. Without it
    // (a header row): the 24-point square around the close icon.
    int HitTest(const platform::Point& point, const platform::Rect& frame, const platform::Size& titleSize) const;

private:
    const std::optional<platform::Image>& CheckboxImage() const;
    static platform::Rect Centered(const platform::Rect& square, double height, const platform::Size& size);

    std::optional<platform::Image> m_icon;
    std::optional<platform::Image> m_headerIcon;
    std::optional<platform::Image> m_image;
    std::optional<platform::Image> m_alternateImage;
    std::optional<platform::Image> m_mixedImage;
    platform::AttributedText m_title;
    bool m_drawCheckbox = true;
    bool m_highlighted = false;
    int m_objectValue = 0;
};

}  // namespace menvara::controllers
