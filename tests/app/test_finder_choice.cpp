// SPDX-License-Identifier: GPL-3.0-or-later
// The Smooth profile's choice of face finder: its line in tracking.conf,
// the form's FinderCombo without the neural finder's model (the choice
// greyed out with the reason, everything else as before) and with it (the
// choice taken, kept and named in the status line).
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>

#include <fstream>

#include "app/profile_file.h"
#include "app_fixture.h"
#include "vision/neural_face.h"

using namespace zarvo_test;

namespace {

const QString kModel = QString::fromUtf8(ZARVO_FACE_MODEL_DIR) + "/" + opr::kFaceModelFile;

TEST(ProfileText, TheFinderLineIsWrittenForTheNeuralFinderAloneAndReadWhenThere)
{
    const panel::ProfileRecord neural{"Smooth", 72.5, "Neural"};
    EXPECT_EQ(panel::encode_profile(neural), "profile=Smooth\nfield_of_view=72.5\nfinder=Neural\n");
    EXPECT_EQ(panel::decode_profile(panel::encode_profile(neural)), neural);
    EXPECT_EQ(panel::encode_profile({"Smooth", 72.5, "Cascade"}), "profile=Smooth\nfield_of_view=72.5\n");
    // An older file, without the line: the cascade.
    EXPECT_EQ(panel::decode_profile("profile=Smooth\nfield_of_view=60.0\n")->finder, "Cascade");
    EXPECT_EQ(panel::decode_profile("finder=Cascade\nprofile=Classic\nfield_of_view=60\n")->finder, "Cascade");
    // As an editor may leave it: the finder's name in any case.
    EXPECT_EQ(panel::decode_profile("profile=Smooth\nfield_of_view=60\nfinder=neural\n")->finder, "Neural");
    for (const char* bad : {"profile=Smooth\nfield_of_view=60\nfinder=Fast\n",
                            "profile=Smooth\nfield_of_view=60\nfinder=Neural\nfinder=Cascade\n"})
        EXPECT_FALSE(panel::decode_profile(bad)) << bad;
}

class FinderChoice : public ::testing::Test {
protected:
    WorkDir work;
    Rig rig;
    std::unique_ptr<App> start(std::string* console = nullptr) { return start_app(rig, console); }
    QComboBox* combo(App& app) { return app.find_widget<QComboBox>("FinderCombo"); }
    QStandardItem* neural_item(App& app)
    {
        auto* items = qobject_cast<QStandardItemModel*>(combo(app)->model());
        return items ? items->item(combo(app)->findText("Neural")) : nullptr;
    }
    void choose(App& app, const char* profile, const char* finder)
    {
        app.TrackingProfileCombo->setCurrentText(profile);
        combo(app)->setCurrentText(finder);
    }
    bool copy_model() { return QFile::copy(kModel, work.path(opr::kFaceModelFile)); }
    // The status line whole: the label cuts it to its width and its tip
    // holds it then.
    static std::string status(App& app)
    {
        const QString tip = app.StatusLine->toolTip();
        return (tip.isEmpty() ? app.StatusLine->text() : tip).toStdString();
    }
};

TEST_F(FinderChoice, WithoutTheModelNeuralIsGreyedOutSayingWhyAndSmoothKeepsTheCascade)
{
    ASSERT_FALSE(QFile::exists(work.path(opr::kFaceModelFile)));
    std::string console;
    auto app = start(&console);
    EXPECT_EQ(console.find("model"), std::string::npos) << "no console line of its own: " << console;
    ASSERT_NE(combo(*app), nullptr);
    EXPECT_EQ(combo(*app)->currentText(), "Cascade");
    EXPECT_FALSE(app->neural_finder_ready());
    QStandardItem* neural = neural_item(*app);
    ASSERT_NE(neural, nullptr);
    EXPECT_FALSE(neural->isEnabled());
    EXPECT_TRUE(neural->toolTip().contains(opr::kFaceModelFile)) << neural->toolTip().toStdString();
    EXPECT_TRUE(neural->toolTip().contains("scripts/setup.sh"));
    EXPECT_EQ(combo(*app)->toolTip(), neural->toolTip());

    // Neural set anyway (as a file could): Smooth runs the cascade, the
    // apply goes through as always, and the choice is kept for later.
    choose(*app, "Smooth", "Neural");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(app->tracking_profile(), App::TrackingProfile::Smooth);
    EXPECT_EQ(app->face_finder(), App::FaceFinder::Cascade);
    EXPECT_EQ(file_bytes_at(work.path("tracking.conf")).toStdString(),
              "profile=Smooth\nfield_of_view=60.0\nfinder=Neural\n");
    ASSERT_NE(app->StatusLine, nullptr);
    EXPECT_EQ(status(*app).rfind("not connected (cascade finder)", 0), 0u) << status(*app);
}

TEST_F(FinderChoice, AFormWithoutTheComboRunsTheCascade)
{
    // The form's other widgets stay; only FinderCombo is taken out.
    QFile form(work.path("tracking.ui"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    QByteArray text = form.readAll();
    form.close();
    text.replace("name=\"FinderCombo\"", "name=\"SomeOtherCombo\"");
    write_file_at(work.path("tracking.ui"), text.toStdString());
    if (std::ifstream(kModel.toStdString()).good()) {
        ASSERT_TRUE(copy_model());
    }
    auto app = start();
    EXPECT_EQ(combo(*app), nullptr);
    app->TrackingProfileCombo->setCurrentText("Smooth");
    EXPECT_EQ(apply_panel(*app), "values updated\n");
    EXPECT_EQ(app->face_finder(), App::FaceFinder::Cascade);
    EXPECT_EQ(file_bytes_at(work.path("tracking.conf")).toStdString(), "profile=Smooth\nfield_of_view=60.0\n");
}

TEST_F(FinderChoice, WithTheModelNeuralIsTakenKeptAndNamedInTheStatusLine)
{
    if (!QFile::exists(kModel))
        GTEST_SKIP() << "no model at " << kModel.toStdString() << " (scripts/setup.sh fetches it)";
    ASSERT_TRUE(copy_model());
    {
        auto app = start();
        EXPECT_TRUE(app->neural_finder_ready());
        EXPECT_TRUE(neural_item(*app)->isEnabled());
        EXPECT_TRUE(combo(*app)->toolTip().isEmpty());
        choose(*app, "Smooth", "Neural");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_EQ(app->face_finder(), App::FaceFinder::Neural);
        EXPECT_EQ(file_bytes_at(work.path("tracking.conf")).toStdString(),
                  "profile=Smooth\nfield_of_view=60.0\nfinder=Neural\n");
        app->set_status_state("");
        EXPECT_EQ(status(*app).rfind("not connected (neural finder)", 0), 0u) << status(*app);

        // Classic keeps the cascade whatever the choice: no finder named.
        app->TrackingProfileCombo->setCurrentText("Classic");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
        EXPECT_EQ(status(*app).find("finder"), std::string::npos) << status(*app);
        app->TrackingProfileCombo->setCurrentText("Smooth");
        EXPECT_EQ(apply_panel(*app), "values updated\n");
    }
    auto again = start();
    EXPECT_EQ(combo(*again)->currentText(), "Neural");
    EXPECT_EQ(again->face_finder(), App::FaceFinder::Neural);
    combo(*again)->setCurrentText("Cascade");
    EXPECT_EQ(apply_panel(*again), "values updated\n");
    EXPECT_EQ(again->face_finder(), App::FaceFinder::Cascade);
    EXPECT_NE(status(*again).find("(cascade finder)"), std::string::npos) << status(*again);
    EXPECT_EQ(file_bytes_at(work.path("tracking.conf")).toStdString(), "profile=Smooth\nfield_of_view=60.0\n");
}

}  // namespace
