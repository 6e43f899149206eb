// palette.h - turns a rendered RGBA icon into an image of one icon depth.
//
// 4 bits use the classic 16-colour Windows palette, 8 bits a palette of at most
// 255 colours chosen for the image (median cut), 32 bits keep the alpha. In the
// palette depths a pixel is opaque when its alpha is at least one half; its
// colour is then composed over `matte`, and transparent pixels take palette
// index 0, which is black, so the XOR image is 0 wherever the AND mask is set.
// Deterministic and single-threaded; never fails.
#pragma once

#include "tools/art/dib_writer.h"
#include "tools/art/picture.h"

#include <vector>

namespace art {

// The 16 colours of the standard VGA palette in their usual index order.
const std::vector<Rgba>& ClassicPalette16();

IconImage ReduceIcon(const Picture& rendered, int bitCount, Rgba matte);

}  // namespace art
