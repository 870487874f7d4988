#pragma once
// Picture conversion for contact photos: any image the system's image library reads,
// re-encoded as JPEG.
#include <cstdint>
#include <vector>

// The largest picture decoded, in pixels (width times height).
constexpr uint64_t kMaxImagePixels = 50'000'000;

// Decodes the input (PNG, JPEG, GIF, BMP, TIFF and whatever else the image library
// reads) and re-encodes it as JPEG at the best quality; transparent pixels are laid
// on white. The output is replaced by the JPEG bytes. An input that is no readable
// image, or whose size exceeds kMaxImagePixels, leaves the output empty and writes
// one error line; the picture is then not decoded at all.
void ConvertImageToJPEG(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
