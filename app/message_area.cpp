// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/message_area.h"

#include <algorithm>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "app/outside_text.h"

// Looks up the form's MessageArea and its MessageText label. If either is missing, area_ stays
// null: refresh, shown and paint_now then do nothing, while show, settle, message and holds still
// keep and answer from the list.
MessageArea::MessageArea(QWidget* form) : QObject(form)
{
    area_ = form->findChild<QWidget*>(QStringLiteral("MessageArea"));
    if (!area_)
        return;
    text_ = area_->findChild<QLabel*>(QStringLiteral("MessageText"));
    dismiss_ = area_->findChild<QPushButton*>(QStringLiteral("DismissButton"));
    // Without the label the whole area is dropped, so no later call touches an area that was only
    // half found.
    if (!text_) {
        area_ = nullptr;
        return;
    }
    // Whatever a message holds, it is shown as the text it is.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    // The Dismiss button is optional: without it the area works, but only show and settle remove
    // messages.
    if (dismiss_) {
        QObject::connect(dismiss_, &QPushButton::clicked, this, [this] { dismiss(); });
        // Its room stays while there is nothing to dismiss, so that the
        // area keeps its height, and what lies near it its place.
        QSizePolicy policy = dismiss_->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        dismiss_->setSizePolicy(policy);
    }
    // Keeps the form's own frame shape before refresh first sets NoFrame, so that a message can
    // put it back.
    if (auto* frame = qobject_cast<QFrame*>(area_))
        frame_shape_ = frame->frameShape();
    // The palette is taken before any marking; each refresh starts again from it, so the highlight
    // colours go once the list is empty.
    unmarked_ = area_->palette();
    refresh();
}

void MessageArea::show(WindowMessage kind, const QString& text)
{
    // At most one message of each kind is kept. The old one is removed and the new one goes to the
    // end, so it shows last: with Connect and Calibrate held, show(Connect, x) leaves Calibrate,
    // then Connect.
    messages_.erase(
        std::remove_if(messages_.begin(), messages_.end(), [kind](const auto& m) { return m.first == kind; }),
        messages_.end());
    // An empty text only removes, which is how settle works.
    if (!text.isEmpty())
        messages_.emplace_back(kind, text);
    refresh();
}

void MessageArea::settle(WindowMessage kind) { show(kind, QString()); }

void MessageArea::dismiss()
{
    messages_.clear();
    refresh();
}

QString MessageArea::message(WindowMessage kind) const
{
    for (const auto& m : messages_)
        if (m.first == kind)
            return m.second;
    return QString();
}

bool MessageArea::holds(const QString& text) const
{
    // Compares with the stored texts, not the shortened forms that refresh puts in the label.
    return std::any_of(messages_.begin(), messages_.end(), [&text](const auto& m) { return m.second == text; });
}

// text_ is never null while area_ is set, because the constructor clears area_ when the label is
// missing.
QString MessageArea::shown() const { return area_ ? text_->text() : QString(); }

void MessageArea::refresh()
{
    if (!area_)
        return;
    QStringList texts;
    for (const auto& m : messages_)
        texts << outside_text::shown_text(m.second);
    // A blank line separates the messages.
    const QString text = texts.join(QStringLiteral("\n\n"));
    if (text != text_->text())
        text_->setText(text);
    // The area stands out while it holds a message, and is blank room
    // otherwise.
    const bool holding = !messages_.empty();
    if (dismiss_)
        dismiss_->setVisible(holding);
    if (auto* frame = qobject_cast<QFrame*>(area_))
        frame->setFrameShape(holding ? frame_shape_ : QFrame::NoFrame);
    QPalette palette = unmarked_;
    if (holding) {
        palette.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xce));
        palette.setColor(QPalette::WindowText, QColor(0x3d, 0x2e, 0x00));
    }
    area_->setPalette(palette);
    area_->setAutoFillBackground(holding);
}

void MessageArea::paint_now()
{
    if (area_ && area_->isVisible())
        area_->repaint();
}
