// SPDX-License-Identifier: GPL-3.0-or-later
// Texts from outside the program (a port's name, a file's, the bytes a board
// sent) as the window shows them: plain text, never markup, with whatever
// would not show as itself escaped (status_text.h), and a name too long for
// a label shortened there and whole in the tip.
#pragma once

#include <cstddef>

#include <QObject>
#include <QString>

class QWidget;

namespace outside_text {

// A name as a label shows it: escaped and, when long, shortened.
// `shortened`, when given, tells whether it was.
QString shown_name(const QString& name, bool* shortened = nullptr);
// A name whole, escaped, as a tip shows it; one longer than any device's
// (kLongestWholeName shown characters) is shortened there too, so that the
// tip still fits on the screen.
inline constexpr std::size_t kLongestWholeName = 400;
QString whole_name(const QString& name);
// A message as a label shows it: escaped, its line ends kept.
QString shown_text(const QString& text);

// The tip as Qt shows it as plain text. Qt takes a tip for markup when its
// first line starts what looks like an element ("<h1>", or "&lt;"); such a
// first line gets a zero-width space after each "<" and "&", which nothing
// reads as markup then. Every line is escaped as a message is, and a long
// run without a space gets zero-width spaces too, where Qt may wrap it to
// the screen. A tip made plain stays as it is.
QString plain_tip(const QString& tip);

// Makes every tool tip given to `root` or a widget inside it plain text
// (plain_tip), whoever sets it and whatever it holds. Installed on the
// application, since widgets come and go under `root`.
class PlainToolTips : public QObject {
public:
    explicit PlainToolTips(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* root_;
};

}  // namespace outside_text
