#pragma once
#include <cstdint>
#include <vector>

#include "navigation/navigation.h"

namespace halvarn {

// The native pixel under each preview pixel. A navigation that converts a display column and a
// display line each on its own has its answers worked out once per column and once per row;
// any other is asked pixel by pixel.
class PreviewPixelMap {
public:
    PreviewPixelMap(const CNavigation& preview, int width, int firstRow, int lastRow) : preview_(preview) {
        separable_ = preview.HasIndependentDisplayAxes();
        if (!separable_ || width <= 0) return;
        // One pixel that converts gives a valid line to test the columns with and a valid
        // column to test the rows with.
        int native[2];
        for (int row = firstRow; row <= lastRow && anchorColumn_ < 0; ++row)
            for (int column = 0; column < width; ++column)
                if (preview.DisplayToNative(column, row, native)) {
                    anchorColumn_ = column;
                    anchorRow_ = row;
                    break;
                }
        columns_.assign(static_cast<size_t>(width), kInvalid);
        if (anchorColumn_ < 0) return;
        for (int column = 0; column < width; ++column)
            if (preview.DisplayToNative(column, anchorRow_, native)) columns_[static_cast<size_t>(column)] = native[0];
    }
    void StartRow(int row) {
        row_ = row;
        if (!separable_) return;
        int native[2] = {0, 0};
        rowValid_ = anchorColumn_ >= 0 && preview_.DisplayToNative(anchorColumn_, row, native);
        rowNative_ = native[1];
    }
    bool Native(int column, int out[2]) const {
        if (!separable_) return preview_.DisplayToNative(column, row_, out);
        const int64_t c = columns_[static_cast<size_t>(column)];
        if (!rowValid_ || c == kInvalid) return false;
        out[0] = static_cast<int>(c);
        out[1] = rowNative_;
        return true;
    }

private:
    static constexpr int64_t kInvalid = INT64_MIN;
    const CNavigation& preview_;
    bool separable_ = false;
    int anchorColumn_ = -1, anchorRow_ = -1;
    std::vector<int64_t> columns_;
    int row_ = 0;
    bool rowValid_ = false;
    int rowNative_ = 0;
};

}  // namespace halvarn
