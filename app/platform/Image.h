#pragma once
// A bitmap image for the interface: width x height pixels of 8-bit RGBA with
// premultiplied alpha (row after row, top row first), and the size in points at
// which it is drawn (the pixel size until set).
//
// Images are decoded from files by the interface toolkit, which installs a
// decoder; the model code only names them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/platform/Geometry.h"

namespace menvara::platform {

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;  // premultiplied
    bool operator==(const Pixel&) const = default;
};

class Image {
public:
    Image() = default;
    Image(int width, int height, Pixel fill = {});

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Pixel At(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }
    void Set(int x, int y, Pixel p) { m_pixels[static_cast<size_t>(y) * m_width + x] = p; }
    const std::vector<Pixel>& Pixels() const { return m_pixels; }

    // The size at which the image is drawn, in points.
    Size DisplaySize() const { return m_displaySize; }
    void SetDisplaySize(Size size) { m_displaySize = size; }

    // The resource image of that file name from the resource folder, decoded by
    // the installed decoder; none when it is missing, undecodable, or no decoder
    // is installed.
    static std::optional<Image> Named(const std::string& fileName);
    using Decoder = std::function<std::optional<Image>(const std::filesystem::path&)>;
    static void SetDecoder(Decoder decoder);

private:
    int m_width = 0, m_height = 0;
    std::vector<Pixel> m_pixels;
    Size m_displaySize;
};

// A new image of the same size: the image drawn over a transparent canvas, then
// black at the given alpha filled over it in source-atop mode. Only painted
// pixels darken (each colour component times 1 - alpha, alpha unchanged); fully
// transparent pixels stay transparent.
Image DarkenedImage(const Image& image, double alpha);
// The interface's darkened copy of an image (black at alpha 0.3); none for none.
std::optional<Image> DarkenedImage(const std::optional<Image>& image);

}  // namespace menvara::platform
