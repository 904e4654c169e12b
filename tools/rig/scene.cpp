// SPDX-License-Identifier: GPL-3.0-or-later
// The room, painted once in directions, and the person pasted into each view.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "tools/rig/rig.h"

namespace rig {

const cv::Point2d Scene::kFaceAnchor(104, 113);

namespace {

// The room is painted at no more than this many pixels per degree; a camera
// with more enlarges it (the walls are plain, nothing is lost).
constexpr double kMaxRoomPixelsPerDegree = 12;

// Where things are in the room (tilt: the ceiling meets the walls at 58,
// the floor at 116; pan: the back wall runs from 35 to 145).
constexpr double kCeilingEdge = 58;
constexpr double kFloorEdge = 116;
constexpr double kLeftCorner = 35;
constexpr double kRightCorner = 145;

using Colour = cv::Scalar;  // blue, green, red

// Paints in directions (degrees) onto a picture whose top-left corner looks
// at `origin`, with `ppd` pixels per degree. Coordinates go to OpenCV in
// fixed point, so shapes land to a sixteenth of a pixel.
class Painter {
public:
    Painter(const cv::Mat& picture, Direction origin, double ppd) : picture_(picture), origin_(origin), ppd_(ppd) {}

    void box(double pan0, double tilt0, double pan1, double tilt1, Colour colour) const
    {
        cv::rectangle(picture_, at(pan0, tilt0), at(pan1, tilt1), colour, cv::FILLED, cv::LINE_AA, kShift);
    }
    void outline(double pan0, double tilt0, double pan1, double tilt1, Colour colour, double width) const
    {
        box(pan0, tilt0, pan1, tilt0 + width, colour);
        box(pan0, tilt1 - width, pan1, tilt1, colour);
        box(pan0, tilt0, pan0 + width, tilt1, colour);
        box(pan1 - width, tilt0, pan1, tilt1, colour);
    }
    void disc(double pan, double tilt, double radius, Colour colour) const
    {
        cv::circle(picture_, at(pan, tilt), scaled(radius), colour, cv::FILLED, cv::LINE_AA, kShift);
    }
    void ellipse(double pan, double tilt, double half_width, double half_height, Colour colour) const
    {
        cv::ellipse(picture_, at(pan, tilt), cv::Size(scaled(half_width), scaled(half_height)), 0, 0, 360, colour,
                    cv::FILLED, cv::LINE_AA, kShift);
    }
    void line(double pan0, double tilt0, double pan1, double tilt1, Colour colour, double width) const
    {
        cv::line(picture_, at(pan0, tilt0), at(pan1, tilt1), colour,
                 std::max(1, static_cast<int>(std::lround(width * ppd_))), cv::LINE_AA, kShift);
    }
    void polygon(const std::vector<Direction>& corners, Colour colour) const
    {
        std::vector<cv::Point> points;
        for (const Direction& d : corners)
            points.push_back(at(d.pan, d.tilt));
        cv::fillPoly(picture_, std::vector<std::vector<cv::Point>>{points}, colour, cv::LINE_AA, kShift);
    }
    // A vertical blend from `top` at tilt0 to `bottom` at tilt1, across pan0..pan1.
    void gradient(double pan0, double tilt0, double pan1, double tilt1, Colour top, Colour bottom) const
    {
        const cv::Rect area = pixels(pan0, tilt0, pan1, tilt1);
        for (int y = area.y; y < area.y + area.height; ++y) {
            const double f = area.height > 1 ? double(y - area.y) / (area.height - 1) : 0;
            cv::Mat row = picture_(cv::Rect(area.x, y, area.width, 1));
            row.setTo(top * (1 - f) + bottom * f);
        }
    }

    // A painter that paints only inside pan0..pan1, tilt0..tilt1.
    Painter within(double pan0, double tilt0, double pan1, double tilt1) const
    {
        const cv::Rect area = pixels(pan0, tilt0, pan1, tilt1);
        cv::Mat part = picture_(area);
        return Painter(part, Direction{origin_.pan + area.x / ppd_, origin_.tilt + area.y / ppd_}, ppd_);
    }

private:
    static constexpr int kShift = 4;
    cv::Point at(double pan, double tilt) const
    {
        return cv::Point(static_cast<int>(std::lround((pan - origin_.pan) * ppd_ * (1 << kShift))),
                         static_cast<int>(std::lround((tilt - origin_.tilt) * ppd_ * (1 << kShift))));
    }
    int scaled(double degrees) const { return static_cast<int>(std::lround(degrees * ppd_ * (1 << kShift))); }
    cv::Rect pixels(double pan0, double tilt0, double pan1, double tilt1) const
    {
        const cv::Point a(static_cast<int>(std::floor((pan0 - origin_.pan) * ppd_)),
                          static_cast<int>(std::floor((tilt0 - origin_.tilt) * ppd_)));
        const cv::Point b(static_cast<int>(std::ceil((pan1 - origin_.pan) * ppd_)),
                          static_cast<int>(std::ceil((tilt1 - origin_.tilt) * ppd_)));
        return cv::Rect(a, b) & cv::Rect(0, 0, picture_.cols, picture_.rows);
    }

    mutable cv::Mat picture_;  // shares the pixels it paints
    Direction origin_;
    double ppd_;
};

void paint_window(const Painter& wall, double pan0, double tilt0, double pan1, double tilt1)
{
    const Colour frame(236, 238, 240);
    // Sky, clouds, a hill and a tree outside, seen only through the glass.
    const Painter p = wall.within(pan0, tilt0, pan1, tilt1);
    p.gradient(pan0, tilt0, pan1, tilt1, Colour(225, 170, 105), Colour(245, 215, 175));
    const double w = pan1 - pan0, h = tilt1 - tilt0;
    p.ellipse(pan0 + 0.3 * w, tilt0 + 0.22 * h, 0.16 * w, 0.05 * h, Colour(250, 250, 250));
    p.ellipse(pan0 + 0.42 * w, tilt0 + 0.18 * h, 0.12 * w, 0.06 * h, Colour(250, 250, 250));
    p.ellipse(pan0 + 0.75 * w, tilt0 + 0.35 * h, 0.14 * w, 0.04 * h, Colour(245, 245, 248));
    p.ellipse(pan0 + 0.35 * w, tilt1 + 0.05 * h, 0.7 * w, 0.3 * h, Colour(90, 160, 110));
    p.box(pan0 + 0.7 * w, tilt0 + 0.6 * h, pan0 + 0.74 * w, tilt1, Colour(40, 60, 80));
    p.ellipse(pan0 + 0.72 * w, tilt0 + 0.55 * h, 0.1 * w, 0.12 * h, Colour(50, 120, 60));
    p.outline(pan0, tilt0, pan1, tilt1, frame, 0.9);
    // The bars and the sill.
    p.box(pan0 + w / 2 - 0.35, tilt0, pan0 + w / 2 + 0.35, tilt1, frame);
    p.box(pan0, tilt0 + h * 0.45 - 0.35, pan1, tilt0 + h * 0.45 + 0.35, frame);
    wall.box(pan0 - 1, tilt1, pan1 + 1, tilt1 + 1.2, Colour(220, 224, 228));
}

}  // namespace

Scene::Scene(double pixels_per_degree, cv::Size view, const cv::Mat& face_photo, double face_roll)
    : ppd_(pixels_per_degree), view_(view)
{
    if (!(ppd_ > 0) || view.width <= 0 || view.height <= 0)
        throw std::invalid_argument("the camera needs a picture size and a field of view");
    if (face_photo.empty() || face_photo.type() != CV_8UC3)
        throw std::invalid_argument("the face photograph is missing or not a colour picture");
    room_ppd_ = std::min(ppd_, kMaxRoomPixelsPerDegree);
    paint_room();

    if (face_roll == 0) {
        make_person(face_photo);
        return;
    }
    // Turned about the face, so that the face stays where paths put it; the
    // corners the turn uncovers repeat the photograph's edge.
    const cv::Point2f anchor(static_cast<float>(kFaceAnchor.x * face_photo.cols / 220.0),
                             static_cast<float>(kFaceAnchor.y * face_photo.rows / 240.0));
    cv::Mat rolled;
    cv::warpAffine(face_photo, rolled, cv::getRotationMatrix2D(anchor, face_roll, 1.0), face_photo.size(),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    make_person(rolled);
}

void Scene::make_person(const cv::Mat& photo)
{
    // The photograph is a head and shoulders; below it the person goes on
    // in an orange flight suit down to the boots. Everything is laid out
    // for the photograph's own 220 x 240 and stretched to its actual size.
    const double sx = photo.cols / 220.0, sy = photo.rows / 240.0;
    auto at = [&](double x, double y) {
        return cv::Point(static_cast<int>(std::lround(x * sx)), static_cast<int>(std::lround(y * sy)));
    };
    const int margin = static_cast<int>(std::lround(24 * sx));
    const cv::Size size(photo.cols + 2 * margin, static_cast<int>(std::lround(450 * sy)));
    cv::Mat person(size, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat alpha(size, CV_32FC1, cv::Scalar(0));
    const auto shape = [&](const std::vector<cv::Point>& outline, cv::Scalar colour) {
        std::vector<cv::Point> moved;
        for (const cv::Point& point : outline)
            moved.push_back(point + cv::Point(margin, 0));
        cv::fillPoly(person, std::vector<std::vector<cv::Point>>{moved}, colour, cv::LINE_AA);
        cv::fillPoly(alpha, std::vector<std::vector<cv::Point>>{moved}, cv::Scalar(1), cv::LINE_AA);
    };
    const cv::Scalar suit(48, 104, 232), shade(36, 84, 200), boots(40, 40, 46);
    shape({at(40, 196), at(180, 196), at(214, 206), at(232, 222), at(238, 322), at(219, 326), at(211, 252),
           at(204, 346), at(18, 346), at(11, 252), at(3, 326), at(-16, 322), at(-12, 222), at(6, 206)},
          suit);
    shape({at(26, 340), at(107, 340), at(105, 430), at(32, 430)}, shade);
    shape({at(113, 340), at(194, 340), at(188, 430), at(115, 430)}, shade);
    shape({at(26, 426), at(106, 426), at(108, 446), at(18, 446)}, boots);
    shape({at(114, 426), at(194, 426), at(202, 446), at(112, 446)}, boots);

    // The photograph over it, through a soft mask: the head and the
    // shoulders, without the pale backdrop around them, fading into the
    // suit at the bottom edge.
    cv::Mat mask(photo.size(), CV_32FC1, cv::Scalar(0));
    cv::ellipse(mask, at(108, 90), cv::Size(at(73, 82)), 0, 0, 360, cv::Scalar(1), cv::FILLED);
    cv::ellipse(mask, at(110, 262), cv::Size(at(118, 104)), 0, 0, 360, cv::Scalar(1), cv::FILLED);
    cv::Mat hsv;
    cv::cvtColor(photo, hsv, cv::COLOR_BGR2HSV);
    cv::Mat face_zone(photo.size(), CV_8UC1, cv::Scalar(0));
    cv::ellipse(face_zone, at(105, 108), cv::Size(at(50, 62)), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x) {
            const cv::Vec3b c = hsv.at<cv::Vec3b>(y, x);
            const bool backdrop = c[1] < 40 && c[2] > 150;
            if (backdrop && !face_zone.at<uchar>(y, x))
                mask.at<float>(y, x) = 0;
        }
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), 2.5 * sx);
    for (int y = 0; y < mask.rows; ++y) {
        const double fade = std::clamp((mask.rows - 1 - y) / (14.0 * sy), 0.0, 1.0);
        cv::Mat row = mask.row(y);
        row *= fade;
    }
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x) {
            const float a = mask.at<float>(y, x);
            cv::Vec3b& to = person.at<cv::Vec3b>(y, x + margin);
            float& weight = alpha.at<float>(y, x + margin);
            const cv::Vec3b from = photo.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                to[c] = cv::saturate_cast<uchar>(a * from[c] + (1 - a) * to[c]);
            weight = std::max(weight, a);
        }

    // At this camera's scale.
    const double scale = ppd_ / kPhotoPixelsPerDegree;
    const cv::Size scaled(std::max(1, static_cast<int>(std::lround(size.width * scale))),
                          std::max(1, static_cast<int>(std::lround(size.height * scale))));
    const int interpolation = scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::resize(person, person_, scaled, 0, 0, interpolation);
    cv::resize(alpha, person_alpha_, scaled, 0, 0, interpolation);
    person_anchor_ = cv::Point2d(kFaceAnchor.x * sx + margin, kFaceAnchor.y * sy) * scale;

    // The second person, nearer and farther.
    for (auto [figure, factor] : {std::pair<Figure*, double>{&near_, kNearScale}, {&far_, kFarScale}}) {
        const double s = scale * factor;
        const cv::Size size_at(std::max(1, static_cast<int>(std::lround(size.width * s))),
                               std::max(1, static_cast<int>(std::lround(size.height * s))));
        const int how = s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR;
        cv::resize(person, figure->image, size_at, 0, 0, how);
        cv::resize(alpha, figure->alpha, size_at, 0, 0, how);
        figure->anchor = cv::Point2d(kFaceAnchor.x * sx + margin, kFaceAnchor.y * sy) * s;
    }
}

void Scene::paint_room()
{
    // Every direction a camera can look at (servos 0..180), and half a
    // picture beyond.
    const double half_w = view_.width / (2 * ppd_) + 1;
    const double half_h = view_.height / (2 * ppd_) + 1;
    room_origin_ = Direction{-half_w, -half_h};
    const cv::Size size(static_cast<int>(std::ceil((180 + 2 * half_w) * room_ppd_)),
                        static_cast<int>(std::ceil((180 + 2 * half_h) * room_ppd_)));
    room_.create(size, CV_8UC3);
    const Painter p(room_, room_origin_, room_ppd_);
    const double left = room_origin_.pan, right = 180 + half_w;
    const double top = room_origin_.tilt, bottom = 180 + half_h;

    // Ceiling, walls (the side walls a shade darker), skirting and floor.
    p.gradient(left, top, right, kCeilingEdge, Colour(188, 194, 198), Colour(226, 230, 233));
    p.gradient(left, kCeilingEdge, right, kFloorEdge, Colour(168, 204, 222), Colour(146, 184, 204));
    p.gradient(left, kCeilingEdge, kLeftCorner, kFloorEdge, Colour(150, 186, 204), Colour(130, 166, 186));
    p.gradient(kRightCorner, kCeilingEdge, right, kFloorEdge, Colour(150, 186, 204), Colour(130, 166, 186));
    p.line(kLeftCorner, kCeilingEdge, kLeftCorner, kFloorEdge, Colour(120, 150, 168), 0.3);
    p.line(kRightCorner, kCeilingEdge, kRightCorner, kFloorEdge, Colour(120, 150, 168), 0.3);
    p.box(left, kCeilingEdge - 0.8, right, kCeilingEdge, Colour(240, 242, 244));
    p.box(left, kFloorEdge - 2, right, kFloorEdge, Colour(235, 238, 240));
    p.gradient(left, kFloorEdge, right, bottom, Colour(62, 104, 146), Colour(44, 78, 112));
    for (double tilt = kFloorEdge + 3; tilt < bottom; tilt += 3.5) {
        p.line(left, tilt, right, tilt, Colour(40, 70, 100), 0.15);
        const double stagger = std::fmod(tilt * 7.3, 17.0);
        for (double pan = left + stagger; pan < right; pan += 17)
            p.line(pan, tilt, pan, tilt + 3.5, Colour(40, 70, 100), 0.15);
    }
    // A rug in the middle of the floor.
    p.box(70, 124, 112, 146, Colour(70, 150, 200));
    p.box(71.5, 125.5, 110.5, 144.5, Colour(50, 50, 150));
    p.box(76, 130, 106, 140, Colour(60, 90, 170));

    // A lamp on the ceiling.
    p.ellipse(90, 30, 9, 4, Colour(205, 212, 216));
    p.ellipse(90, 30, 6, 2.5, Colour(235, 248, 252));
    p.line(90, top, 90, 27, Colour(90, 90, 90), 0.3);

    // Back wall: a window, a framed picture, a clock, a door, a bookshelf.
    paint_window(p, 40, 66, 58, 98);
    p.box(63, 69, 79, 82, Colour(40, 60, 80));
    p.box(64, 70, 78, 81, Colour(230, 222, 210));
    p.polygon({{64, 81}, {68.5, 73.5}, {72, 78}, {74.5, 75}, {78, 81}}, Colour(140, 120, 100));
    p.disc(75, 73, 1.2, Colour(80, 200, 240));
    p.disc(107, 67, 3.2, Colour(60, 60, 60));
    p.disc(107, 67, 2.8, Colour(245, 245, 245));
    p.line(107, 67, 107, 65, Colour(30, 30, 30), 0.25);
    p.line(107, 67, 108.6, 67.6, Colour(30, 30, 30), 0.25);
    p.box(116, 70, 130, kFloorEdge - 2, Colour(200, 214, 222));  // door frame
    p.box(117, 71, 129, kFloorEdge - 2, Colour(48, 82, 122));
    for (const double tilt0 : {73.5, 93.5}) {
        p.box(118.6, tilt0, 122.4, tilt0 + 17, Colour(40, 70, 108));
        p.box(123.6, tilt0, 127.4, tilt0 + 17, Colour(40, 70, 108));
    }
    p.disc(127.6, 92, 0.6, Colour(60, 180, 220));
    p.box(132, 68, 143.5, kFloorEdge - 2, Colour(40, 66, 96));
    cv::RNG books(7);
    for (double shelf = 70; shelf < kFloorEdge - 8; shelf += 11) {
        p.box(132.8, shelf + 9.2, 142.7, shelf + 10, Colour(60, 96, 136));
        for (double pan = 133; pan < 142.4;) {
            const double width = books.uniform(0.6, 1.3);
            const double height = books.uniform(6.0, 8.8);
            const Colour colour(books.uniform(40, 200), books.uniform(40, 200), books.uniform(40, 200));
            p.box(pan, shelf + 9.2 - height, std::min(pan + width, 142.5), shelf + 9.2, colour);
            pan += width + 0.1;
        }
    }

    // Left wall: a poster and a plant. Right wall: a window over a radiator.
    p.box(6, 68, 22, 88, Colour(240, 240, 236));
    for (int i = 0; i < 5; ++i)
        p.box(7.5, 70 + i * 3.5, 20.5, 72.5 + i * 3.5, Colour(60 + 35 * i, 120 + 20 * i, 210 - 30 * i));
    p.polygon({{24, kFloorEdge - 1}, {30, kFloorEdge - 1}, {31, 104}, {23, 104}}, Colour(60, 80, 150));
    for (int i = 0; i < 7; ++i)
        p.ellipse(27 + 3.2 * std::sin(i * 1.7), 96 - 1.3 * i, 2.4, 4.2, Colour(60, 140 + 10 * i, 70));
    paint_window(p, 155, 66, 173, 96);
    p.box(155, 102, 173, 110, Colour(228, 230, 232));
    for (double pan = 156; pan < 172.5; pan += 1.5)
        p.line(pan, 102.5, pan, 109.5, Colour(190, 194, 198), 0.3);
}

void Scene::paste_person(cv::Mat& view, cv::Point2d anchor_at) const
{
    paste(view, anchor_at, Figure{person_, person_alpha_, person_anchor_});
}

void Scene::paste(cv::Mat& view, cv::Point2d anchor_at, const Figure& figure)
{
    const cv::Mat& image = figure.image;
    const cv::Mat& weights = figure.alpha;
    const cv::Point corner(static_cast<int>(std::lround(anchor_at.x - figure.anchor.x)),
                           static_cast<int>(std::lround(anchor_at.y - figure.anchor.y)));
    const cv::Rect placed(corner, image.size());
    const cv::Rect visible = placed & cv::Rect(0, 0, view.cols, view.rows);
    if (visible.empty())
        return;
    const cv::Rect source = visible - corner;
    for (int y = 0; y < visible.height; ++y) {
        const cv::Vec3b* from = image.ptr<cv::Vec3b>(source.y + y) + source.x;
        const float* alpha = weights.ptr<float>(source.y + y) + source.x;
        cv::Vec3b* to = view.ptr<cv::Vec3b>(visible.y + y) + visible.x;
        for (int x = 0; x < visible.width; ++x) {
            const float a = alpha[x];
            if (a <= 0)
                continue;
            for (int c = 0; c < 3; ++c)
                to[x][c] = cv::saturate_cast<uchar>(a * from[x][c] + (1 - a) * to[x][c]);
        }
    }
}

cv::Mat Scene::render(Direction look, const std::optional<Direction>& face, const std::optional<Passer>& second) const
{
    // Destination pixel (x, y) looks at look + ((x, y) - view / 2) / ppd; its
    // room pixel is that direction less the origin, times the room's ppd.
    const double r = room_ppd_ / ppd_;
    const double tx = (look.pan - room_origin_.pan) * room_ppd_ - r * view_.width / 2.0;
    const double ty = (look.tilt - room_origin_.tilt) * room_ppd_ - r * view_.height / 2.0;
    const cv::Matx23d to_room(r, 0, tx, 0, r, ty);
    cv::Mat view;
    cv::warpAffine(room_, view, to_room, view_, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    auto at = [&](Direction d) {
        return cv::Point2d(view_.width / 2.0 + (d.pan - look.pan) * ppd_,
                           view_.height / 2.0 + (d.tilt - look.tilt) * ppd_);
    };
    if (second && !second->in_front)
        paste(view, at(second->face), far_);
    if (face)
        paste_person(view, at(*face));
    if (second && second->in_front)
        paste(view, at(second->face), near_);
    return view;
}

}  // namespace rig
