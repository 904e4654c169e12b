// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a picture of a field shows the panel's tint of a change waiting.
#pragma once

#include <QColor>
#include <QImage>

namespace zarvo_test {

// The share of the picture's pixels that are warm, as the waiting tint and
// the shades a style draws of it are; the panel's own greys and whites and
// a turned-away field's red are not.
inline double warm_share(const QImage& image)
{
    int warm = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            warm += c.red() > 200 && c.red() >= c.green() && c.green() - c.blue() > 25;
        }
    return image.isNull() ? 0 : double(warm) / (image.width() * image.height());
}

// Enough of it to count as tinted.
constexpr double kTintedShare = 0.1;

}  // namespace zarvo_test
