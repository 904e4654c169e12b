// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the repaints of the widgets it is installed on as an event filter.
#pragma once

#include <QEvent>
#include <QObject>

namespace zarvo_test {

class PaintCounter : public QObject {
public:
    long paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace zarvo_test
