// SPDX-License-Identifier: GPL-3.0-or-later
// Port names are the user's, a link's or a settings file's, and may hold
// anything: markup, control characters, bidirectional overrides, thousands
// of characters. In a real window on a virtual X server, each such name,
// typed into the port field, reached through a link named so, or stored in
// init.pkl, shows in every label and tip as the plain text it is, escaped
// where it would not show as itself and shortened where it is long (the tip
// holds it whole), and the window keeps its size.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include "app/outside_text.h"
#include "app_fixture.h"
#include "board_sim.h"
#include "settings/settings_file.h"

using namespace zarvo_test;

namespace {

struct HostileName {
    const char* what;
    QString name;  // a file name (no "/"), so that a link can have it
};

std::vector<HostileName> hostile_names()
{
    return {
        {"a heading", "<h1>HUGE"},
        {"a large local picture", "<img src=face.jpg width=3000 height=3000>"},
        {"an escaped tag", "&lt;b&gt;bold"},
        {"a table", "<table><tr><td>x<td>y"},
        {"terminal colours and a bell", QString::fromLatin1("tty\x1b[31mred\x07")},
        {"a line end", "one\ntwo"},
        {"a right-to-left override", QString::fromUtf8("ACM0\xe2\x80\xae"
                                                       "evil.txt")},
        {"thousands of characters", QString(3000, 'x')},
    };
}

// The tip a widget shows, as Qt shows it: up, plain, on the screen; as the
// eye reads it (without the zero-width spaces that keep it plain and let it
// wrap).
QString shown_tip(QWidget* widget)
{
    const QPoint at(widget->width() / 2, widget->height() / 2);
    QHelpEvent ask(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &ask);
    QTest::qWait(50);
    QString text;
    for (QWidget* tip : QApplication::topLevelWidgets())
        if (tip->inherits("QTipLabel") && tip->isVisible()) {
            EXPECT_FALSE(Qt::mightBeRichText(QToolTip::text())) << QToolTip::text().toStdString();
            text = QToolTip::text().remove(QChar(0x200b));
            EXPECT_TRUE(widget->screen()->geometry().contains(tip->geometry()))
                << "a tip of " << tip->width() << "x" << tip->height();
            EXPECT_LT(tip->height(), 400) << "a tip of " << tip->width() << "x" << tip->height();
        }
    QToolTip::hideText();
    return text;
}

class NamesFromOutside : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs a real window (runs under tests/support/with_xvfb.sh)";
        ASSERT_TRUE(work.ready());
        // A picture the markup of one name would load, were it rendered.
        ASSERT_TRUE(QFile::copy(QString(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg", work.path("face.jpg")));
    }

    void start()
    {
        app = start_app(rig);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
    void connect_to(const QString& port)
    {
        app->COMlineEdit->setText(port);
        QTest::mouseClick(app->ConnectButton, Qt::LeftButton);
        settle();
    }

    // Every label and tip that can hold the port's name, after a Connect
    // to `port` (whose last part is `name`).
    void expect_plain(const QString& port, const QString& name, bool connected)
    {
        bool shortened = false;
        const QString shown = outside_text::shown_name(port, &shortened);
        EXPECT_EQ(shortened, port.size() > 64);
        for (QLabel* label : {app->COMConnectLabel, app->StatusLine, app->findChild<QLabel*>("MessageText")}) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // No markup rendered, no line broken, nothing stretched.
            EXPECT_LE(label->height(), 6 * label->fontMetrics().lineSpacing());
            if (name.size() > 64) {
                EXPECT_FALSE(label->text().contains(name)) << "a long name shown whole";
            }
            const QString tip = label->toolTip();
            EXPECT_FALSE(Qt::mightBeRichText(tip)) << tip.toStdString();
        }
        EXPECT_TRUE(app->COMConnectLabel->text().contains(shown)) << app->COMConnectLabel->text().toStdString();
        for (const QChar c : app->COMConnectLabel->text())
            EXPECT_TRUE(c.isPrint()) << "U+" << std::hex << c.unicode();
        if (!connected) {
            EXPECT_TRUE(app->StatusLine->text().contains(shown.left(20))) << app->StatusLine->text().toStdString();
            EXPECT_TRUE(app->messages().shown().contains(shown)) << app->messages().shown().toStdString();
        }
        // The tip holds the whole name, escaped.
        const QString whole = outside_text::whole_name(port);
        const QString tip = shown_tip(app->COMConnectLabel);
        if (!connected || shortened) {
            EXPECT_TRUE(tip.contains(whole.left(200))) << tip.left(300).toStdString();
        }
        if (!connected) {
            EXPECT_TRUE(shown_tip(app->StatusLine).contains(whole.left(200)));
        }
        // The window keeps to the screen.
        EXPECT_LE(app->width(), app->screen()->availableGeometry().width());
        EXPECT_LE(app->height(), app->screen()->availableGeometry().height());
    }

    WorkDir work;
    Rig rig;
    CoutCapture quiet;
    std::unique_ptr<App> app;
};

TEST_F(NamesFromOutside, TypedIntoThePortField)
{
    ASSERT_NO_FATAL_FAILURE(start());
    connect_to("/dev/zarvo-no-such-port");
    const QSize size_with_plain_name = app->size();
    for (const HostileName& n : hostile_names()) {
        SCOPED_TRACE(n.what);
        const QString port = "/dev/" + n.name;
        connect_to(port);
        ASSERT_FALSE(app->is_connected);
        EXPECT_TRUE(app->COMConnectLabel->text().startsWith(".................... Cant connect to port : "));
        expect_plain(port, n.name, false);
    }
    // A plain name is shown as it is, in the label's own words, and the
    // window is as it was with such a name before.
    connect_to("/dev/zarvo-no-such-port");
    EXPECT_EQ(app->COMConnectLabel->text(),
              ".................... Cant connect to port : /dev/zarvo-no-such-port .....................");
    EXPECT_EQ(app->size(), size_with_plain_name);
}

// A link named so, to the board simulator: the Connect succeeds, and the
// label says so with the name shown plain (whole in the tip when long).
TEST_F(NamesFromOutside, ThroughALinkNamedSo)
{
    BoardSim board({"--ready-delay", "100"});
    ASSERT_FALSE(board.port.isEmpty());
    QTemporaryDir links;
    ASSERT_TRUE(links.isValid());
    for (const HostileName& n : hostile_names()) {
        SCOPED_TRACE(n.what);
        if (n.name.toLocal8Bit().size() > 255)
            continue;  // longer than a file name may be
        const QString link = links.path() + "/" + n.name;
        ASSERT_EQ(::symlink(board.port.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
        ASSERT_NO_FATAL_FAILURE(start());
        connect_to(link);
        ASSERT_TRUE(app->is_connected);
        EXPECT_TRUE(app->COMConnectLabel->text().startsWith("..................... Connected to port : "));
        expect_plain(link, n.name, true);
        app.reset();
    }
}

// A name stored in init.pkl comes into the port field at start, and shows
// as one typed there does.
TEST_F(NamesFromOutside, StoredInTheSettingsFile)
{
    for (const HostileName& n : hostile_names()) {
        SCOPED_TRACE(n.what);
        settings::SettingsRecord record;
        record.port = ("/dev/" + n.name).toStdString();
        write_file_at(work.path("init.pkl"), settings::encode_record(record));
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(app->COMlineEdit->text(), "/dev/" + n.name);
        QTest::mouseClick(app->ConnectButton, Qt::LeftButton);
        settle();
        expect_plain("/dev/" + n.name, n.name, false);
        app.reset();
    }
}

}  // namespace
