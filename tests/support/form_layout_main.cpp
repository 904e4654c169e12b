// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-form-layout FORM: where each named widget of a window form lies once
// Qt has laid it out, placed in a window as the tracker places it (the form
// filling the window from its top-left corner, the window as large as the
// form needs, app/window_fit.h), on the display and with the fonts this
// program gets. One line per
// widget: "name x y width height", in window coordinates. The form's layouts
// decide where its widgets go, so only Qt itself can say where they are; run
// on the tracker's display, this says where the tracker's are.
#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QUiLoader>
#include <QWidget>

#include "app/window_fit.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: zarvo-form-layout FORM\n");
        return 2;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zarvo-form-layout: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    QWidget window;
    // Laid out and polished as when shown, without a second window on the
    // display for the tests' window searches to find.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    QUiLoader loader;
    QWidget* form = loader.load(&file, &window);
    if (!form) {
        std::fprintf(stderr, "zarvo-form-layout: cannot load %s: %s\n", qPrintable(args[1]),
                     qPrintable(loader.errorString()));
        return 1;
    }
    window_fit::hold_form(&window, form);
    window.show();
    // Layouts nested in other widgets' layouts settle over posted events.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    for (const QWidget* widget : form->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        const QPoint at = widget->mapTo(&window, QPoint(0, 0));
        std::printf("%s %d %d %d %d\n", qPrintable(name), at.x(), at.y(), widget->width(), widget->height());
    }
    return 0;
}
