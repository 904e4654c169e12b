// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_fit.h"

#include <algorithm>
#include <climits>

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QLayout>
#include <QPointer>
#include <QRect>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace window_fit {

namespace {

// What an area must be to show its contents whole: as wide as they need at
// least, and as tall as they would like to be there (a text that wraps is as
// tall as it is at the width the area gives it).
QSize whole(QScrollArea* area)
{
    QWidget* contents = area->widget();
    QSize size(contents->minimumSizeHint().width(), contents->sizeHint().height());
    size = size.expandedTo(contents->minimumSizeHint());
    if (contents->hasHeightForWidth()) {
        const int width = std::max(size.width(), area->maximumViewportSize().width());
        size.setHeight(std::max(contents->heightForWidth(width), contents->minimumSizeHint().height()));
    }
    const int frame = 2 * area->frameWidth();
    return size + QSize(frame, frame);
}

// The form's scrolling areas that lay out a widget of their own.
QList<QScrollArea*> areas_of(QWidget* form)
{
    QList<QScrollArea*> areas;
    for (QScrollArea* area : form->findChildren<QScrollArea*>())
        if (area->widget() && area->widgetResizable())
            areas << area;
    return areas;
}

// What the form's layouts need at least (the window's only hold the form).
// A layout inside another keeps what it worked out until the outer one is
// next laid out, so every one is told to work it out anew.
QSize least_size(QWidget* form)
{
    QLayout* layout = form->layout();
    if (!layout)
        return QSize(0, 0);
    for (QLayout* inner : form->findChildren<QLayout*>())
        inner->invalidate();
    return layout->totalMinimumSize();
}

// Keeps a window fitted to its form: again whenever what a scrolling area
// holds needs another size, and when the window is shown (its frame, and
// with it its room on the screen, is known from then on).
class Fitter : public QObject {
public:
    Fitter(QWidget* window, QWidget* form) : QObject(window), window_(window), form_(form), initial_(form->size())
    {
        window->installEventFilter(this);
        for (QScrollArea* area : areas_of(form))
            area->widget()->installEventFilter(this);
    }

    void fit()
    {
        queued_ = false;
        if (!form_)
            return;
        const QRect room = room_for(window_);
        const Fit fit = fit_now(form_, room);
        asked_.clear();
        for (QScrollArea* area : areas_of(form_))
            asked_.insert(area, whole(area));
        // Where the screen has room, the window is what the form needs;
        // where it has not, it takes what there is. It is never smaller
        // than the form's own size, the size it starts with.
        const QSize least = least_size(form_);
        QSize size = fit.needed.boundedTo(room.size()).expandedTo(least).expandedTo(initial_);
        // A size the user (or the window manager) gave the window is kept,
        // grown only where the form needs more.
        if (user_sized_)
            size = window_->size().expandedTo(least);
        // The window's own layout takes the form's new least size now, so
        // that its minimum does not hold the window at an older one; and
        // once resized it lays the form out at once, also while the window
        // is hidden (a text cut to its label's width needs that width).
        form_->updateGeometry();
        QLayout* layout = window_->layout();
        if (layout)
            layout->activate();
        if (size != window_->size())
            window_->resize(size);
        if (layout) {
            layout->invalidate();
            layout->activate();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Resize) {
            // The window system reports the sizes the program asked for as
            // well, sometimes late; any other size it reports is a user's
            // (dragging an edge) or a window manager's.
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            if (!event->spontaneous()) {
                own_sizes_.append(size);
                if (own_sizes_.size() > 16)
                    own_sizes_.removeFirst();
            } else if (!own_sizes_.contains(size)) {
                user_sized_ = true;
            }
        }
        bool asks = watched == window_ && event->type() == QEvent::Show;
        if (watched != window_ && event->type() == QEvent::LayoutRequest && form_) {
            // Only a change of what an area needs asks for a new fit (the
            // fit itself has every layout work its sizes out anew, which
            // asks for nothing).
            for (QScrollArea* area : areas_of(form_))
                if (area->widget() == watched)
                    asks = asks || whole(area) != asked_.value(area);
        }
        if (asks && !queued_) {
            queued_ = true;
            QMetaObject::invokeMethod(
                this, [this] { fit(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* window_;
    QPointer<QWidget> form_;
    QSize initial_;
    QHash<QScrollArea*, QSize> asked_;  // what each area needed at the last fit
    QList<QSize> own_sizes_;            // the last sizes the program gave the window
    bool user_sized_ = false;
    bool queued_ = false;
};

}  // namespace

void hold_form(QWidget* window, QWidget* form)
{
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(form);
    auto* fitter = new Fitter(window, form);
    fitter->fit();
}

Fit fit_now(QWidget* form, const QRect& room)
{
    QList<QScrollArea*> areas = areas_of(form);
    for (QScrollArea* area : areas)
        area->setMinimumSize(whole(area));
    const QSize needed = form->layout() ? least_size(form) : form->size();
    const Fit fit{needed, needed.width() <= room.width(), needed.height() <= room.height()};
    // Too large for the screen: the areas scroll in the direction it lacks
    // room in, one after the other, each time the one that gives back the
    // most, until the form fits; the others still show all they hold.
    QSize least = needed;
    while (!areas.isEmpty() && (least.width() > room.width() || least.height() > room.height())) {
        const bool narrower = least.width() > room.width(), lower = least.height() > room.height();
        QScrollArea* best = nullptr;
        QSize best_least;
        // An area that scrolls one way gives up room for the scroll bar
        // the other way.
        const auto scrolling = [narrower, lower](QScrollArea* area, const QSize& kept) {
            return QSize(narrower ? 0 : kept.width() + (lower ? area->verticalScrollBar()->sizeHint().width() : 0),
                         lower ? 0 : kept.height() + (narrower ? area->horizontalScrollBar()->sizeHint().height() : 0));
        };
        for (QScrollArea* area : areas) {
            const QSize kept = area->minimumSize();
            area->setMinimumSize(scrolling(area, kept));
            const QSize tried = least_size(form);
            area->setMinimumSize(kept);
            if (!best || tried.width() + tried.height() < best_least.width() + best_least.height())
                best = area, best_least = tried;
        }
        best->setMinimumSize(scrolling(best, best->minimumSize()));
        areas.removeOne(best);
        least = least_size(form);
    }
    return fit;
}

QRect room_for(const QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(0, 0, INT_MAX / 2, INT_MAX / 2);
    QRect room = screen->availableGeometry();
    // The frame is known only once the window is shown (and a window
    // manager has framed it).
    if (const QWindow* handle = window->windowHandle(); handle && window->isVisible())
        room = room.marginsRemoved(handle->frameMargins());
    return room;
}

}  // namespace window_fit
