/*
 * Scales the displayed size of a source into a requested box by the smaller of the two ratios,
 * then tidies each side separately. A 640x480 source of square pixels in 1280x720 scales by min(2,
 * 1.5) and gives 960x720.
 */
#include "Tools/tessel/Commands/DisplayAspect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Zelt::Tessel {

namespace {

int32_t fitSide(int32_t requested, double fitted) {
    int32_t side = fitted >= requested ? requested : static_cast<int32_t>(fitted + 0.5);
    // Rounding up can pass an odd request by one; the tolerance below then restores the request,
    // so a side that fills the box keeps its odd value.
    if (side % 2) ++side;
    const int32_t difference = std::abs(requested - side);
    if (difference <= 4 || static_cast<double>(difference) / requested <= 0.02) side = requested;
    return side;
}

} // namespace

std::pair<int32_t, int32_t> fitToDisplayAspect(std::pair<int32_t, int32_t> requested, int32_t width,
                                               int32_t height, std::optional<Rational> pixelAspect) {
    double shownWidth = width;
    // A missing, zero or negative ratio counts as square pixels.
    if (pixelAspect && pixelAspect->numerator > 0 && pixelAspect->denominator > 0)
        shownWidth = width * pixelAspect->toDouble();
    const double shownHeight = height;
    if (shownWidth < 1.0 || shownHeight < 1.0) return requested;
    const double scale = std::min(requested.first / shownWidth, requested.second / shownHeight);
    const int32_t fittedWidth = fitSide(requested.first, shownWidth * scale);
    const int32_t fittedHeight = fitSide(requested.second, shownHeight * scale);
    // A very thin picture can round to 0 on one side; the request is used instead.
    if (fittedWidth == 0 || fittedHeight == 0) return requested;
    return {fittedWidth, fittedHeight};
}

} // namespace Zelt::Tessel
