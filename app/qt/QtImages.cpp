/*
 * Pixels cross between the platform image type and Qt's through one shared layout, premultiplied
 * 8-bit RGBA, copied byte by byte in both directions. ToPixmap builds on ToQImage, and the decoder
 * set by InstallImageDecoder builds on ToPlatformImage.
 */
#include "app/qt/QtImages.h"

#include <QString>
#include <cstring>

namespace menvara::qt {

platform::Image ToPlatformImage(const QImage& source) {
    // This format is defined by byte order, not by machine word, so red is at row[4 * x] on any
    // processor; the pixel at x = 2 starts at byte 8. A null source stays null here and gives a 0
    // by 0 result.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    platform::Image result(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            result.Set(x, y, platform::Pixel{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]});
    }
    return result;
}

QImage ToQImage(const platform::Image& image) {
    QImage result(image.Width(), image.Height(), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.Height(); ++y) {
        uchar* row = result.scanLine(y);
        for (int x = 0; x < image.Width(); ++x) {
            const platform::Pixel p = image.At(x, y);
            row[4 * x] = p.r;
            row[4 * x + 1] = p.g;
            row[4 * x + 2] = p.b;
            row[4 * x + 3] = p.a;
        }
    }
    return result;
}

QPixmap ToPixmap(const platform::Image& image) {
    QPixmap pixmap = QPixmap::fromImage(ToQImage(image));
    const platform::Size size = image.DisplaySize();
    // A display size of zero or less keeps the pixel size. Otherwise 64 by 64 pixels with a
    // display size of 32 by 32 are scaled down to 32 by 32, and fractions of a size are cut off by
    // the casts.
    if (size.width > 0 && size.height > 0 &&
        (static_cast<int>(size.width) != image.Width() || static_cast<int>(size.height) != image.Height()))
        pixmap = pixmap.scaled(static_cast<int>(size.width), static_cast<int>(size.height), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
    return pixmap;
}

void InstallImageDecoder() {
    platform::Image::SetDecoder([](const std::filesystem::path& file) -> std::optional<platform::Image> {
        QImage image(QString::fromStdString(file.string()));
        if (image.isNull()) return std::nullopt;
        return ToPlatformImage(image);
    });
}

}  // namespace menvara::qt
