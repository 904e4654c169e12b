// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/outside_text.h"

#include <limits>

#include <QCoreApplication>
#include <QEvent>
#include <QTextDocument>
#include <QWidget>

#include "app/status_text.h"

namespace outside_text {

namespace {
QString from_std(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

QString shown_name(const QString& name, bool* shortened)
{
    return from_std(status_text::shown_name(name.toStdString(), status_text::kShownNameChars, shortened));
}

QString whole_name(const QString& name)
{
    return from_std(status_text::shown_name(name.toStdString(), std::numeric_limits<std::size_t>::max()));
}

QString shown_text(const QString& text) { return from_std(status_text::shown_text(text.toStdString())); }

QString plain_tip(const QString& tip)
{
    // A tip made plain before comes back as it was.
    QString plain = tip;
    plain.replace(QStringLiteral("<\u200b"), QStringLiteral("<"));
    plain.replace(QStringLiteral("&\u200b"), QStringLiteral("&"));
    plain = shown_text(plain);
    if (!Qt::mightBeRichText(plain))
        return plain;
    // Qt looks no further than the first line.
    const int end = plain.indexOf(QLatin1Char('\n'));
    QString first = plain.left(end < 0 ? plain.size() : end);
    first.replace(QLatin1Char('<'), QStringLiteral("<\u200b"));
    first.replace(QLatin1Char('&'), QStringLiteral("&\u200b"));
    return end < 0 ? first : first + plain.mid(end);
}

PlainToolTips::PlainToolTips(QWidget* root) : QObject(root), root_(root)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool PlainToolTips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTipChange || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != root_ && !root_->isAncestorOf(widget))
        return false;
    const QString tip = widget->toolTip();
    const QString plain = plain_tip(tip);
    // Once plain, a tip stays as it is: this change is the last.
    if (plain != tip)
        widget->setToolTip(plain);
    return false;
}

}  // namespace outside_text
