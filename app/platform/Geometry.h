#pragma once
// Points, sizes and rectangles in points, in the interface's coordinates: the
// origin at the top left, y growing downwards.
#include <algorithm>

namespace menvara::platform {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;

    bool IsEmpty() const { return !(width > 0 && height > 0); }
    double MaxX() const { return x + width; }
    double MaxY() const { return y + height; }
    // Half-open: the left and top edges belong to the rectangle.
    bool Contains(Point p) const { return !IsEmpty() && p.x >= x && p.x < MaxX() && p.y >= y && p.y < MaxY(); }
    // The smallest rectangle holding both; an empty one adds nothing.
    Rect Union(const Rect& other) const {
        if (other.IsEmpty()) return *this;
        if (IsEmpty()) return other;
        double left = std::min(x, other.x), top = std::min(y, other.y);
        return Rect{left, top, std::max(MaxX(), other.MaxX()) - left, std::max(MaxY(), other.MaxY()) - top};
    }
};

}  // namespace menvara::platform
