// HCT colour space (CAM16 hue and chroma with L* tone) under the default sRGB viewing
// conditions, and the solver that turns a hue/chroma/tone request into the closest sRGB colour.
#pragma once
#include <cstdint>

namespace velomere::theme::detail {

struct Hct {
    double hue;     // degrees, [0, 360)
    double chroma;  // CAM16 chroma
    double tone;    // L*, [0, 100]
    uint32_t argb;
};

// Rounds like JavaScript's Math.round (halves go up), which the reference colour data uses.
double roundHalfUp(double x);

double yFromLstar(double lstar);
double lstarFromY(double y);

Hct hctFromArgb(uint32_t argb);

// The sRGB colour with the given hue and tone whose chroma is as close as possible to the
// requested one; out-of-gamut requests keep hue and tone and give up chroma.
uint32_t solveHct(double hue, double chroma, double tone);

}  // namespace velomere::theme::detail
