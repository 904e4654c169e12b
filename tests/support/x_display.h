// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the real window on a real X server: a private server for the
// test program, xdotool for real pointer and key events, and where the form
// puts each widget.
#pragma once

#include <map>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

namespace zarvo_test {

// Runs this test program again on an X server of its own
// (tests/support/with_xvfb.sh, race-free however many run side by side),
// unless it only lists its tests or already runs on one. Returns only when
// it does not run again; without Xvfb it returns with DISPLAY unset, so that
// tests which need a server skip themselves rather than take the display of
// whoever runs them.
void rerun_on_private_x_server(int argc, char** argv);

// Runs xdotool with `args` to its end and returns what it printed; a test
// failure when it fails or has not finished within `ms`.
QString xdotool(const QStringList& args, int ms);

// The first visible window whose name matches `name` (a regular
// expression), waiting up to `ms` for one; empty if none appeared.
QString find_window(const QString& name, int ms);

// Where each named widget of a form file lies in the window, whose top-left
// corner the form's root fills, as Qt lays the form out on this display
// (zarvo-form-layout); empty when the file cannot be read or laid out.
std::map<QString, QRect> form_geometry(const QString& path);

// Where the widget `name` lies in `form` (from form_geometry), and its
// centre; a test failure and an empty rectangle when the form has none.
QRect widget_rect(const std::map<QString, QRect>& form, const QString& name);
QPoint widget_centre(const std::map<QString, QRect>& form, const QString& name);

}  // namespace zarvo_test
