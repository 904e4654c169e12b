// SPDX-License-Identifier: GPL-3.0-or-later
// Smooth's operator choices between the panel's names and the law's
// settings, and which face a click on the picture means. Plain C++ (with
// OpenCV's rectangles), no Qt.
//
// The defaults are what the Smooth profile did before these choices were
// offered, and what a user starting it expects of a tracker: "Fast" (a face
// that moves quickly stays in the picture; the mount's servos are slower
// than the cap anyway), "Centre" (the face where Classic puts it, the lock
// zone where the light says "locked"), "Roam" (left alone, the mount looks
// for someone, as Classic does). Head room, a slower speed and going home
// are a camera operator's choices for a planned shot.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "aim/smooth.h"
#include "app/profile_file.h"

namespace operator_choices {

// The law's choices a panel's names give (a name not offered: the default).
aim::Framing framing_named(const std::string& name);
aim::Speed speed_named(const std::string& name);
aim::AfterLoss after_loss_named(const std::string& name);
const char* name_of(aim::Framing framing);
const char* name_of(aim::Speed speed);
const char* name_of(aim::AfterLoss after_loss);

// The law's settings with the record's choices and home in them.
aim::SmoothSettings with_record(aim::SmoothSettings settings, const panel::ProfileRecord& record);
// The record's choices and home as the law's settings have them.
void into_record(const aim::SmoothSettings& settings, panel::ProfileRecord& record);

// What a speed's item in the list says in its tip: the degrees a second it means.
std::string speed_tip(aim::Speed speed);

// The face a click at (`x`, `y`) on a picture `shown` large means, when
// the picture shows a frame `frame` large (stretched to it) whose faces
// are `faces`: the index of the face whose rectangle holds the point (the
// smallest, where they overlap), or -1.
int face_at(double x, double y, cv::Size shown, cv::Size frame, const std::vector<cv::Rect>& faces);

}  // namespace operator_choices
