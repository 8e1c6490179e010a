// Pictures of the 3D window as the host saves them: JPEG (libjpeg-turbo, baseline), PNG
// (libpng) and BMP (24-bit bottom-up with rows padded to 4 bytes, or 32-bit with bit fields,
// optionally top-down), from 8-bit RGB pixels, rows from the top.
#pragma once

#include <string>
#include <vector>

#include "GSRoot.h"

namespace vfsim {

enum class PictureFormat { Jpeg, Png, Bmp };

struct PictureOptions {
    int jpegQuality = 92;
    bool jpegProgressive = false;
    bool jpegApp1 = false;  // an Exif APP1 segment before the frame
    bool bmp32 = false;     // 32 bits per pixel with BI_BITFIELDS masks
    bool bmpTopDown = false;
};

bool EncodeJpeg(const UChar* rgb, Int32 width, Int32 height, const PictureOptions& options,
                std::vector<UChar>* out, std::string* error);
bool EncodePng(const UChar* rgb, Int32 width, Int32 height, std::vector<UChar>* out,
               std::string* error);
bool EncodeBmp(const UChar* rgb, Int32 width, Int32 height, const PictureOptions& options,
               std::vector<UChar>* out);

inline bool EncodePicture(PictureFormat format, const UChar* rgb, Int32 width, Int32 height,
                          const PictureOptions& options, std::vector<UChar>* out,
                          std::string* error) {
    switch (format) {
        case PictureFormat::Jpeg:
            return EncodeJpeg(rgb, width, height, options, out, error);
        case PictureFormat::Png:
            return EncodePng(rgb, width, height, out, error);
        case PictureFormat::Bmp:
            return EncodeBmp(rgb, width, height, options, out);
    }
    return false;
}

}  // namespace vfsim
