/*
 * Holds pixel images, loads named ones through an installed decoder and makes darkened copies. The
 * decoder is shared by the process and guarded by a mutex.
 */
#include "app/platform/Image.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/platform/Resources.h"

namespace menvara::platform {

// The pixel count uses the clamped members, which are declared, and so initialised, before
// m_pixels. Widening to size_t first keeps 50000 x 50000 from overflowing int.
Image::Image(int width, int height, Pixel fill)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_pixels(static_cast<size_t>(m_width) * m_height, fill),
      m_displaySize{static_cast<double>(m_width), static_cast<double>(m_height)} {}

namespace {

std::mutex& DecoderMutex() {
    static std::mutex mutex;
    return mutex;
}

Image::Decoder& CurrentDecoder() {
    static Image::Decoder decoder;
    return decoder;
}

// The factor must lie in 0 to 1 for the rounded result to fit 8 bits.
uint8_t Scale(uint8_t component, double factor) {
    return static_cast<uint8_t>(std::lround(component * factor));
}

}  // namespace

std::optional<Image> Image::Named(const std::string& fileName) {
    Decoder decoder;
    {
        std::lock_guard<std::mutex> lock(DecoderMutex());
        // Copied so that decoding runs without the lock, and a SetDecoder meanwhile does not
        // disturb it.
        decoder = CurrentDecoder();
    }
    if (!decoder || fileName.empty() || fileName.find('/') != std::string::npos) return std::nullopt;
    auto path = Resources::PathForResource(fileName, "");
    if (!path) return std::nullopt;
    return decoder(*path);
}

void Image::SetDecoder(Decoder decoder) {
    std::lock_guard<std::mutex> lock(DecoderMutex());
    CurrentDecoder() = std::move(decoder);
}

Image DarkenedImage(const Image& image, double alpha) {
    // Source-atop with premultiplied black (0, 0, 0, a) over a destination D:
    // colour = 0 * Da + D * (1 - a), alpha = a * Da + Da * (1 - a) = Da.
    const double keep = 1.0 - std::clamp(alpha, 0.0, 1.0);
    // Starting from a copy carries the display size over as well.
    Image result = image;
    for (int y = 0; y < result.Height(); ++y)
        for (int x = 0; x < result.Width(); ++x) {
            Pixel p = result.At(x, y);
            // At alpha 0.3 the pixel (100, 50, 0, 200) becomes (70, 35, 0, 200). Colours only
            // shrink, so they stay within alpha as premultiplied data requires.
            result.Set(x, y, Pixel{Scale(p.r, keep), Scale(p.g, keep), Scale(p.b, keep), p.a});
        }
    return result;
}

std::optional<Image> DarkenedImage(const std::optional<Image>& image) {
    if (!image) return std::nullopt;
    return DarkenedImage(*image, 0.3);
}

}  // namespace menvara::platform
