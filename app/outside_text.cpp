// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/outside_text.h"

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
    return from_std(status_text::shown_name(name.toStdString(), kLongestWholeName));
}

QString shown_text(const QString& text) { return from_std(status_text::shown_text(text.toStdString())); }

namespace {
// Where a tip may break a line without showing it.
const QChar kBreak(0x200b);
// The longest run of characters a tip shows without a place to break it.
constexpr int kLongestRun = 48;

// A place to break after every kLongestRun characters of a run without a
// space, so that Qt can wrap a tip with a long name to the screen's width.
QString breakable(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / kLongestRun);
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        out += c;
        if (run == kLongestRun) {
            out += kBreak;
            run = 0;
        }
    }
    return out;
}
}  // namespace

QString plain_tip(const QString& tip)
{
    // What a tip made plain before holds of this program's own comes out
    // again (and with it any zero-width space from outside, which shows as
    // nothing anyway).
    QString plain = tip;
    plain.remove(kBreak);
    plain = breakable(shown_text(plain));
    if (!Qt::mightBeRichText(plain))
        return plain;
    // Qt looks no further than the first line.
    const int end = plain.indexOf(QLatin1Char('\n'));
    QString first = plain.left(end < 0 ? plain.size() : end);
    first.replace(QLatin1Char('<'), QStringLiteral("<") + kBreak);
    first.replace(QLatin1Char('&'), QStringLiteral("&") + kBreak);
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
