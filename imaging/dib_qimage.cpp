/*
 * Copies a rectangle of a bitmap into a QImage that owns its pixels. Bitmaps of 1 and 8 bits keep
 * their indices and carry the colour table along, while 24- and 32-bit ones are converted pixel by
 * pixel through DibSourcePixel.
 */
#include "imaging/dib_qimage.h"

#include <cstring>

namespace halvarn {

TRgbQuad DibSourcePixel(const CDibBitmap& source, const uint8_t* row, int32_t x) {
    switch (source.BitsPerPixel()) {
    case 8: {
        const auto& table = source.ColourTable();
        // An index past the end of a short colour table gives a zero quad, so black, instead of a
        // read outside the table.
        return row[x] < table.size() ? table[row[x]] : TRgbQuad{};
    }
    case 24:
        return TRgbQuad{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
    case 32:
        return TRgbQuad{row[4 * x], row[4 * x + 1], row[4 * x + 2], 0};
    default:
        return TRgbQuad{};
    }
}

QImage DibToQImage(const CDibBitmap& bitmap, int32_t left, int32_t top, int32_t width, int32_t height) {
    switch (bitmap.BitsPerPixel()) {
    case 1:
    case 8: {
        QImage image(width, height, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (const TRgbQuad& c : bitmap.ColourTable()) table.append(qRgb(c.red, c.green, c.blue));
        // Sized to the depth, so that each index a pixel can hold has an entry even when the
        // bitmap's own table is shorter.
        table.resize(bitmap.BitsPerPixel() == 1 ? 2 : 256);
        image.setColorTable(table);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = bitmap.Row(top + y);
            uint8_t* out = image.scanLine(y);
            if (bitmap.BitsPerPixel() == 8) {
                std::memcpy(out, row + left, static_cast<size_t>(width));
            } else {
                for (int32_t x = 0; x < width; ++x) {
                    const int32_t bit = left + x;
                    // The leftmost pixel is the highest bit: bit 10 is in row[1], shifted down by
                    // 7 - 2 = 5.
                    out[x] = (row[bit >> 3] >> (7 - (bit & 7))) & 1;
                }
            }
        }
        return image;
    }
    case 24:
    case 32: {
        QImage image(width, height, QImage::Format_RGB32);
        for (int32_t y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const uint8_t* row = bitmap.Row(top + y);
            for (int32_t x = 0; x < width; ++x) {
                const TRgbQuad c = DibSourcePixel(bitmap, row, left + x);
                out[x] = qRgb(c.red, c.green, c.blue);
            }
        }
        return image;
    }
    default:
        return QImage();
    }
}

}  // namespace halvarn
