// SPDX-License-Identifier: GPL-3.0-or-later
// The window's messages that wait for an action: why a Connect failed and
// what to do next, Calibrate's outcome, and why an apply did not take. Each
// is shown whole, wrapped, in the form's message area until the action that
// settles it (the next Connect, Update or Calibrate) or Dismiss; no timer
// takes one away. The area is the form's MessageArea, holding MessageText
// and DismissButton; a form without them shows none of this, and the status
// line and the tips still carry each message.
#pragma once

#include <utility>
#include <vector>

#include <QFrame>
#include <QObject>
#include <QPalette>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

enum class WindowMessage {
    Connect,    // a failed Connect's reason and next step
    Calibrate,  // Calibrate's outcome or refusal
    Apply,      // why an apply did not take, or was not saved
};

class MessageArea : public QObject {
public:
    explicit MessageArea(QWidget* form);

    // Shows `text` as the message of its kind, in place of the one before.
    void show(WindowMessage kind, const QString& text);
    // The action the message of this kind waited for has come: it goes.
    void settle(WindowMessage kind);
    // Every message goes (the Dismiss button).
    void dismiss();

    // The message of this kind, or an empty text.
    QString message(WindowMessage kind) const;
    // Whether `text` is one of the messages shown.
    bool holds(const QString& text) const;
    // The area's text, as it shows it.
    QString shown() const;

    // Paints the area at once: for a change made while the window is held
    // (by a handshake) and no event loop runs.
    void paint_now();

private:
    void refresh();

    QWidget* area_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* dismiss_ = nullptr;
    QFrame::Shape frame_shape_ = QFrame::NoFrame;  // the form's, shown with a message
    QPalette unmarked_;
    std::vector<std::pair<WindowMessage, QString>> messages_;  // in the order they came
};
