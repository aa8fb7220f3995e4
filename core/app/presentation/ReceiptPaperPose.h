#pragma once
// One frame of the printed paper, as the printing surface draws it: its size, how far it is fed
// out, how far and from which side it is torn, its turn and the torn edge.
#include <array>

#include "core/app/presentation/ReceiptTearModel.h"

namespace tallimo {

struct ReceiptPaperPose {
    double paperWidth = 0;
    double paperHeight = 0;
    double progress = 0;
    double tearProgress = 0;
    double side = 0;
    double angle = 0;
    std::array<double, ReceiptTearContour::kSamples> depths{};

    /// Equal when every number is (a NaN never is).
    bool operator==(const ReceiptPaperPose&) const = default;
    /// 0.18 × paper height, at most 90: where the paper bends from held to turned.
    double bendHeight() const { return paperHeight * 0.18 < 90 ? paperHeight * 0.18 : 90; }
};

}  // namespace tallimo
