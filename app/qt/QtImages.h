#pragma once
// Conversions between the platform layer's images and Qt's, and the decoder
// through which named resource images are read.
#include <QImage>
#include <QPixmap>
#include <optional>

#include "app/platform/Image.h"

namespace menvara::qt {

platform::Image ToPlatformImage(const QImage& image);
QImage ToQImage(const platform::Image& image);
// A pixmap drawn at the image's display size.
QPixmap ToPixmap(const platform::Image& image);

// Lets platform::Image::Named decode files with Qt's image readers.
void InstallImageDecoder();

}  // namespace menvara::qt
