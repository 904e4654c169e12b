// SPDX-License-Identifier: GPL-3.0-or-later
// The window around its form: the form fills the window from its top-left
// corner, and the window is as large as the form needs with each of the
// form's scrolling areas showing the whole of what it holds, on a screen
// with room for that. On a smaller screen the window keeps to the screen and
// those areas scroll. The fit follows what the areas hold: a message or a
// longer text that needs more room grows the window, and once it is gone
// the window gives the room back, unless the user has sized the window
// meanwhile (it then only grows).
#pragma once

#include <QSize>

class QRect;
class QWidget;

namespace window_fit {

// Puts `form` into `window`, filling it with no margin, gives the window the
// form's size or what the form needs, whichever is larger, and keeps it
// fitted from then on.
void hold_form(QWidget* window, QWidget* form);

// What the form needs to show each scrolling area whole, and whether that
// fits into `room` (the window's part of the screen). Where it does not,
// areas scroll in the direction that lacks room, as few as it takes.
struct Fit {
    QSize needed;       // the window's size with every area whole
    bool whole_width;   // the areas show their whole width
    bool whole_height;  // and their whole height
};
Fit fit_now(QWidget* form, const QRect& room);

// The part of the screen the window may take: the screen's available area
// less the window's frame, as far as it is known.
QRect room_for(const QWidget* window);

}  // namespace window_fit
