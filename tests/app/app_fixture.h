// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the window tests: a camera fed from memory, the window
// started as a test starts it, pointer moves and test frames (files read
// and written whole come with work_dir.h).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "app/App.h"
#include "console.h"
#include "scripted_draws.h"
#include "work_dir.h"

namespace zarvo_test {

// A camera whose frames come from a script. Each read takes the next frame
// (an empty Mat is a failed read); when the script runs out the last frame
// repeats. `on_read` runs before each read, with the read's number from 1.
class FakeCamera : public cv::VideoCapture {
public:
    struct Log {
        std::vector<int> opened;                   // camera indices, in order
        std::vector<std::pair<int, double>> sets;  // (property, value) of every capture
        int reads = 0;
        int releases = 0;
    };

    FakeCamera(std::shared_ptr<Log> log, std::shared_ptr<std::deque<cv::Mat>> frames, std::function<void(int)> on_read)
        : log_(std::move(log)), frames_(std::move(frames)), on_read_(std::move(on_read))
    {}

    bool isOpened() const override { return !released_; }
    void release() override
    {
        released_ = true;
        ++log_->releases;
    }
    bool set(int property, double value) override
    {
        log_->sets.emplace_back(property, value);
        return true;
    }
    bool read(cv::OutputArray image) override
    {
        const int number = ++log_->reads;
        if (on_read_)
            on_read_(number);
        cv::Mat frame;
        if (!released_ && !frames_->empty()) {
            frame = frames_->front().clone();
            if (frames_->size() > 1)
                frames_->pop_front();
        }
        if (frame.empty()) {
            image.release();
            return false;
        }
        frame.copyTo(image);
        return true;
    }

private:
    std::shared_ptr<Log> log_;
    std::shared_ptr<std::deque<cv::Mat>> frames_;
    std::function<void(int)> on_read_;
    bool released_ = false;
};

// Everything a test hands the window, and what it learns back.
struct Rig {
    std::shared_ptr<FakeCamera::Log> log = std::make_shared<FakeCamera::Log>();
    std::shared_ptr<std::deque<cv::Mat>> frames = std::make_shared<std::deque<cv::Mat>>();
    std::function<void(int)> on_read;
    std::deque<double> draws;  // scripted uniform draws; 0.5 once they run out
    int draws_taken = 0;

    App::Environment environment(bool enter_frame_loop = false)
    {
        App::Environment env;
        env.open_camera = [this](int index) -> std::unique_ptr<cv::VideoCapture> {
            log->opened.push_back(index);
            return std::make_unique<FakeCamera>(log, frames, [this](int n) {
                if (on_read)
                    on_read(n);
            });
        };
        env.random = [this] { return next_scripted_draw(draws, draws_taken); };
        env.enter_frame_loop = enter_frame_loop;
        return env;
    }
};

// Constructs the window as a test does (start-up stops short of the frame
// loop); what start-up printed goes to *console.
inline std::unique_ptr<App> start_app(Rig& rig, std::string* console = nullptr)
{
    CoutCapture out;
    auto app = std::make_unique<App>(rig.environment());
    if (console)
        *console = out.text();
    return app;
}

// Applies the panel as Update does; returns what it printed.
inline std::string apply_panel(App& app)
{
    CoutCapture out;
    app.update_angles();
    return out.text();
}

// A pointer move to (x, y) in the window's own coordinates with no button
// held, to send or to post; and sending one.
inline std::unique_ptr<QMouseEvent> pointer_move(const QWidget& window, int x, int y)
{
    return std::make_unique<QMouseEvent>(QEvent::MouseMove, QPointF(x, y), QPointF(window.mapToGlobal(QPoint(x, y))),
                                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
}
inline void move_pointer(QWidget& window, int x, int y)
{
    QApplication::sendEvent(&window, pointer_move(window, x, y).get());
}

// A solid blue-green-red frame.
inline cv::Mat solid_frame(int width, int height, cv::Scalar bgr) { return cv::Mat(height, width, CV_8UC3, bgr); }

// A face right of centre: the test photo pasted at (400, 120) into a solid
// 640x480 grey-200 frame; an empty Mat when the photo cannot be read.
inline cv::Mat face_right_of_centre_frame()
{
    const cv::Mat face = cv::imread(std::string(ZARVO_TEST_DATA_DIR) + "/astronaut_face.jpg");
    if (face.empty())
        return cv::Mat();
    cv::Mat frame = solid_frame(640, 480, cv::Scalar(200, 200, 200));
    face.copyTo(frame(cv::Rect(400, 120, face.cols, face.rows)));
    return frame;
}

}  // namespace zarvo_test
