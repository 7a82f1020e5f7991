#include "imaging/picture_decoder.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <cstring>
#include <new>

#include "platform/image_kit/dib_bitmap.h"
#include "imaging/image_progress.h"

namespace halvarn {

namespace {

void CopyColourTable(const QImage& image, CDibBitmap& bitmap, size_t entries) {
    auto& table = bitmap.ColourTable();
    table.assign(entries, TRgbQuad{0, 0, 0, 0});
    const QList<QRgb> colours = image.colorTable();
    for (qsizetype i = 0; i < colours.size() && static_cast<size_t>(i) < entries; ++i) {
        const QRgb c = colours[i];
        table[static_cast<size_t>(i)] = TRgbQuad{static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                                                 static_cast<uint8_t>(qRed(c)), 0};
    }
}

bool FromQImage(QImage image, CDibBitmap& bitmap) {
    const int width = image.width();
    const int height = image.height();
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        image = image.convertToFormat(QImage::Format_Mono);
        if (!bitmap.Create(width, height, 1)) return false;
        CopyColourTable(image, bitmap, 2);
        const size_t bytes = static_cast<size_t>((width + 7) / 8);
        for (int y = 0; y < height; ++y) std::memcpy(bitmap.Row(y), image.constScanLine(y), bytes);
        return true;
    }
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16: {
        const bool grey = image.format() != QImage::Format_Indexed8;
        if (image.format() == QImage::Format_Grayscale16) image = image.convertToFormat(QImage::Format_Grayscale8);
        if (!bitmap.Create(width, height, 8)) return false;
        if (!grey) CopyColourTable(image, bitmap, 256);  // grey pictures keep the grey table
        for (int y = 0; y < height; ++y) {
            std::memcpy(bitmap.Row(y), image.constScanLine(y), static_cast<size_t>(width));
        }
        return true;
    }
    default: {
        const bool alpha = image.hasAlphaChannel();
        image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull() || !bitmap.Create(width, height, alpha ? 32 : 24)) return false;
        const int step = alpha ? 4 : 3;
        for (int y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            uint8_t* out = bitmap.Row(y);
            for (int x = 0; x < width; ++x) {
                out[x * step] = static_cast<uint8_t>(qBlue(in[x]));
                out[x * step + 1] = static_cast<uint8_t>(qGreen(in[x]));
                out[x * step + 2] = static_cast<uint8_t>(qRed(in[x]));
                if (alpha) out[x * step + 3] = static_cast<uint8_t>(qAlpha(in[x]));
            }
        }
        return true;
    }
    }
}

}  // namespace

bool DecodePicture(const std::string& path, CDibBitmap& bitmap, PLIProgressNotification* progress) {
    bitmap.Free();
    try {
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(false);
        QImage image;
        if (!reader.read(&image) || image.isNull()) return false;
        if (progress) {
            progress->OnProgress(1.0);
            if (progress->IsCancelled()) return false;
        }
        if (!FromQImage(std::move(image), bitmap)) {
            bitmap.Free();
            return false;
        }
    } catch (const std::bad_alloc&) {
        bitmap.Free();
        return false;
    }
    return true;
}

}  // namespace halvarn
