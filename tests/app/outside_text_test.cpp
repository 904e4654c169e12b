// SPDX-License-Identifier: GPL-3.0-or-later
// Tips made plain: whatever they hold, Qt shows them as text, the eye reads
// what they say (escaped where a character would not show as itself), a
// long run of characters can wrap, and a tip made plain stays as it is.
#include <QString>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/outside_text.h"

namespace {

using outside_text::plain_tip;

TEST(PlainTip, QtShowsItAsTheTextItIs)
{
    const QString cases[] = {
        "/dev/ttyACM0 could not be opened.\nThe next step.",
        "<h1>HUGE</h1> could not be opened",
        "<img src=face.jpg width=3000 height=3000>",
        "&lt;b&gt; an escaped tag",
        "not connected: no port /dev/<b>x\nWhat the board sent: \"<Zarvo\".",
        "<!DOCTYPE html><p>page</p>",
        QString::fromUtf8("\xe2\x80\xae"
                          "reversed\x1b[31m"),
        QString(500, 'x'),
    };
    for (const QString& tip : cases) {
        SCOPED_TRACE(tip.left(60).toStdString());
        const QString plain = plain_tip(tip);
        EXPECT_FALSE(Qt::mightBeRichText(plain)) << plain.toStdString();
        EXPECT_EQ(plain_tip(plain), plain);
        QString read = plain;
        read.remove(QChar(0x200b));
        EXPECT_EQ(read, outside_text::shown_text(tip));
        for (const QString& line : plain.split('\n'))
            for (const QString& word : line.split(' '))
                for (const QString& run : word.split(QChar(0x200b)))
                    EXPECT_LE(run.size(), 48) << run.toStdString();
    }
    // A tip with nothing to hide is left as it is.
    EXPECT_EQ(plain_tip("The board on /dev/ttyACM0 did not answer.\nFlash the firmware."),
              "The board on /dev/ttyACM0 did not answer.\nFlash the firmware.");
}

}  // namespace
