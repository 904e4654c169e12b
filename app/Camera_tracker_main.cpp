// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the tracker.
#include <iostream>
#include <memory>

#include <QApplication>
#include <QIcon>

#include "app/App.h"
#include "vision/opr.h"

int main(int argc, char* argv[])
{
    opr::load_face_cascade();
    QApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/zarvo-tracker/zarvo-tracker.png")));
    // The installed menu entry's name (packaging/), by which Wayland matches the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral(ZARVO_DESKTOP_ID));
    std::unique_ptr<App> window;
    try {
        // Returns only when the frame loop is paused; the program normally
        // ends through Quit or the window's close button.
        window = std::make_unique<App>();
    } catch (const StartupError& error) {
        std::cout.flush();
        std::cerr << "zarvo-tracker: " << error.what() << std::endl;
        return 1;
    }
    application.exec();
    return 0;
}
