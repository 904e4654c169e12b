#include "x_display.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace zarvo_test {

void rerun_on_private_x_server(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return;
    if (qEnvironmentVariableIsSet("ZARVO_VIRTUAL_DISPLAY"))
        return;
    if (!QStandardPaths::findExecutable("Xvfb").isEmpty()) {
        qputenv("ZARVO_VIRTUAL_DISPLAY", "1");
        static const char script[] = ZARVO_SOURCE_DIR "/tests/support/with_xvfb.sh";
        std::vector<char*> args{const_cast<char*>(script)};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execv(script, args.data());
    }
    // No private server: never use the display of whoever runs the tests.
    qunsetenv("DISPLAY");
}

QString xdotool(const QStringList& args, int ms)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "xdotool " << args.join(' ').toStdString() << " did not finish";
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << "xdotool " << args.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString find_window(const QString& name, int ms)
{
    const QString found = xdotool({"search", "--sync", "--onlyvisible", "--name", name}, ms);
    return found.split('\n', Qt::SkipEmptyParts).value(0);
}

std::map<QString, QRect> form_geometry(const QString& path)
{
    std::map<QString, QRect> where;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return where;
    QXmlStreamReader xml(&file);
    struct Open {
        QString name;
        QPoint origin;  // of the widget, in window coordinates
    };
    std::vector<Open> widgets;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("widget")) {
            const QPoint parent = widgets.empty() ? QPoint() : widgets.back().origin;
            widgets.push_back({xml.attributes().value("name").toString(), parent});
        } else if (xml.isEndElement() && xml.name() == QLatin1String("widget")) {
            widgets.pop_back();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("property") &&
                   xml.attributes().value("name") == QLatin1String("geometry") && widgets.size() > 1) {
            QRect rect;
            while (!(xml.isEndElement() && xml.name() == QLatin1String("property")) && !xml.atEnd()) {
                xml.readNext();
                if (!xml.isStartElement())
                    continue;
                const auto tag = xml.name();
                if (tag == QLatin1String("x"))
                    rect.moveLeft(xml.readElementText().toInt());
                else if (tag == QLatin1String("y"))
                    rect.moveTop(xml.readElementText().toInt());
                else if (tag == QLatin1String("width"))
                    rect.setWidth(xml.readElementText().toInt());
                else if (tag == QLatin1String("height"))
                    rect.setHeight(xml.readElementText().toInt());
            }
            Open& widget = widgets.back();
            widget.origin += rect.topLeft();
            where[widget.name] = QRect(widget.origin, rect.size());
        }
    }
    return where;
}

QRect widget_rect(const std::map<QString, QRect>& form, const QString& name)
{
    const auto widget = form.find(name);
    EXPECT_TRUE(widget != form.end()) << "the form has no " << name.toStdString();
    return widget != form.end() ? widget->second : QRect();
}

QPoint widget_centre(const std::map<QString, QRect>& form, const QString& name)
{
    return widget_rect(form, name).center();
}

}  // namespace zarvo_test
