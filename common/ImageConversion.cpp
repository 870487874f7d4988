/*
 * Decodes a picture through a gdk-pixbuf loader, flattens transparency onto white and encodes the
 * result as JPEG. The loader's size signal fires during the writes and reports through a SizeCheck
 * on the converter's stack, which the feeding loop reads to stop early. Failures are logged rather
 * than thrown, and the output, cleared at the start, is filled only after encoding succeeds.
 */
#include "common/ImageConversion.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

#include "common/DiagnosticStream.h"

namespace {

struct SizeCheck {
    int width = 0;
    int height = 0;
    bool tooLarge = false;
};

// Widened to 64 bits before multiplying, since 70,000 x 70,000 would overflow an int. A picture of
// exactly the limit, such as 10,000 x 5,000, passes.
bool ExceedsLimit(int width, int height) {
    return width > 0 && height > 0 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxImagePixels;
}

// Called once the image's header is read, before any pixel memory is taken: a picture
// above the limit is given the size 0 x 0, which makes the image library stop.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    check->width = width;
    check->height = height;
    if (width <= 0 || height <= 0 || ExceedsLimit(width, height)) {
        // A size of zero or less also stops the decode but is not reported as too large.
        check->tooLarge = ExceedsLimit(width, height);
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// Copies the text before freeing the error, and leaves the pointer null because GLib expects that
// when it is passed to the next call.
std::string TakeMessage(GError*& error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

void ConvertImageToJPEG(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.clear();
    if (input.empty()) {
        DV_ERROR("Image : empty picture not converted\n");
        return;
    }

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    SizeCheck check;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &check);

    // Fed in pieces so that a picture refused by its size stops before its pixels.
    constexpr size_t kPiece = 16 * 1024;
    GError* error = nullptr;
    bool ok = true;
    // An input of 40,000 bytes goes in as 16,384, 16,384 and 7,232.
    for (size_t at = 0; at < input.size() && ok && !check.tooLarge; at += kPiece) {
        const size_t length = std::min(kPiece, input.size() - at);
        ok = gdk_pixbuf_loader_write(loader, input.data() + at, length, &error);
    }
    std::string failure;
    if (!ok) failure = TakeMessage(error);
    // Closing ends the decode; its own complaint matters only when writing succeeded.
    if (!gdk_pixbuf_loader_close(loader, &error) && ok && !check.tooLarge) {
        ok = false;
        failure = TakeMessage(error);
    }
    g_clear_error(&error);

    GdkPixbuf* pixbuf = ok && !check.tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so a reference of our own must be taken before the
    // loader is released.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);

    if (check.tooLarge || (pixbuf && ExceedsLimit(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)))) {
        DV_ERROR("Image : picture of %d x %d pixels exceeds the limit of %llu pixels, not converted\n",
                 check.width, check.height, static_cast<unsigned long long>(kMaxImagePixels));
        if (pixbuf) g_object_unref(pixbuf);
        return;
    }
    if (!pixbuf) {
        DV_ERROR("Image : picture could not be decoded : %s\n", failure.empty() ? "no image" : failure.c_str());
        return;
    }

    if (gdk_pixbuf_get_has_alpha(pixbuf)) {
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        // Both checkerboard colours are white, so the squares vanish into a plain background. The
        // size is unchanged, so nearest-neighbour sampling loses nothing.
        GdkPixbuf* flat = gdk_pixbuf_composite_color_simple(pixbuf, width, height, GDK_INTERP_NEAREST, 255,
                                                             std::max(width, height), 0xFFFFFF, 0xFFFFFF);
        // The composite is a new pixbuf; the source is released before the null check so that the
        // failure path need not do it.
        g_object_unref(pixbuf);
        pixbuf = flat;
        if (!pixbuf) {
            DV_ERROR("Image : picture could not be flattened\n");
            return;
        }
    }

    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "100", nullptr)) {
        DV_ERROR("Image : JPEG encoding failed : %s\n", TakeMessage(error).c_str());
        g_object_unref(pixbuf);
        return;
    }
    // The encoder's buffer belongs to the caller and must go back through g_free once copied.
    output.assign(reinterpret_cast<const uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(buffer) + size);
    g_free(buffer);
    g_object_unref(pixbuf);
}
