// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the frame loop and the video display.
#include "app/App.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUiLoader>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "app/window_fit.h"
#include "fileio/file_store.h"

const char* const App::kSettingsFile = "init.pkl";
const char* const App::kFormFile = "tracking.ui";

namespace {
constexpr int kShownWidth = 960;
constexpr int kShownHeight = 540;
// Far more than any form; a file beyond it is not one.
constexpr std::size_t kMaxFormFileBytes = 64u << 20;
// A camera's frame time, about: what a pass without a frame lasts at least.
constexpr int kFrameTimeMs = 30;

// The video libraries' own warnings (OpenCV's, and GStreamer's through it)
// stay off the console, where they look like the program's errors: a camera
// that is not there is said in the window. OPENCV_LOG_LEVEL, when set, has
// them back (zarvo-tracker(1)).
void quiet_library_warnings()
{
    if (qEnvironmentVariableIsEmpty("OPENCV_LOG_LEVEL"))
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

// Delivers the window's events as they come until `deadline` or until
// `running` turns false (Pause), sleeping in between: a pass that read no
// frame waits out the rest of a frame's time here, so a loop without a camera
// neither spins a core nor leaves a click or a pointer move waiting.
void deliver_events_until(const QDeadlineTimer& deadline, const bool& running)
{
    QTimer wake;  // only wakes the wait below; nothing is connected to it
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (running && !deadline.hasExpired()) {
        wake.start(static_cast<int>(deadline.remainingTime()));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
}  // namespace

std::unique_ptr<cv::VideoCapture> App::open_camera_by_index(int index)
{
    auto capture = std::make_unique<cv::VideoCapture>();
    try {
        if (capture->open(index)) {
            // The loop is slower than the camera: with the usual queue of
            // buffers it would aim at frames taken several frames ago.
            capture->set(cv::CAP_PROP_BUFFERSIZE, 1);
        }
    } catch (const cv::Exception&) {
        // Left closed: every read fails and the picture says so.
    }
    return capture;
}

App::RandomSource App::default_random_source()
{
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    // 53 random bits scaled into [0, 1): never 1.
    return [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
}

App::Clock App::default_clock()
{
    return [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
}

App::App() : App(Environment{}) {}

App::App(Environment environment) : QWidget(nullptr), env(std::move(environment))
{
    quiet_library_warnings();
    if (!env.open_camera)
        env.open_camera = &App::open_camera_by_index;
    if (!env.random)
        env.random = default_random_source();
    if (!env.clock)
        env.clock = default_clock();

    ui = load_form(this);
    // The form fills the window; the window grows to what the form needs.
    window_fit::hold_form(this, ui);
    setMouseTracking(true);

    manual_mode = false;
    take_default_settings();
    rec = true;

    cap = open_camera(CameraID);
    cap->set(cv::CAP_PROP_FRAME_WIDTH, kShownWidth);
    cap->set(cv::CAP_PROP_FRAME_HEIGHT, kShownHeight);

    // The targets, roaming, the hold counter and the lock start as
    // aim::AimState has them.
    is_connected = false;

    ard = std::make_unique<ard_connect>(ArdParent{is_connected, current_pan, current_tilt,
                                                  [this] { update_LCD_display(); }, [this] { connection_lost(); }});
    initUI();
}

QWidget* App::load_form(QWidget* window)
{
    const QString where = QDir::current().absoluteFilePath(kFormFile);
    // Only a regular file is read, so a FIFO of that name cannot hold up the start.
    const fileio::FileRead file = fileio::read_regular_file(kFormFile, kMaxFormFileBytes);
    if (!file.ok)
        throw StartupError("cannot read the window form " + where.toStdString() + ": " + file.error);
    QByteArray bytes = QByteArray::fromStdString(file.bytes);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QUiLoader loader;
    QWidget* form = loader.load(&buffer, window);
    if (!form)
        throw StartupError("cannot load the window form " + where.toStdString() + ": " +
                           loader.errorString().toStdString());
    form->move(0, 0);
    return form;
}

template <class W>
W* App::bind(const char* name)
{
    W* widget = ui->findChild<W*>(QString::fromLatin1(name));
    if (!widget)
        throw StartupError(std::string("the window form ") + kFormFile + " has no " + W::staticMetaObject.className() +
                           " named " + name);
    return widget;
}

std::unique_ptr<cv::VideoCapture> App::open_camera(int index)
{
    auto capture = env.open_camera(index);
    if (!capture)
        capture = std::make_unique<cv::VideoCapture>();
    return capture;
}

void App::initUI()
{
    setWindowTitle(QStringLiteral("Zarvo Tracker"));

    label = bind<QLabel>("label");
    // A move with no button held travels from the widget under the pointer up
    // to the window only through widgets that track the pointer: the picture
    // and whatever holds it, whether or not the form says so.
    for (QWidget* widget = label; widget && widget != this; widget = widget->parentWidget())
        widget->setMouseTracking(true);
    QuitButton = bind<QPushButton>("QuitButton");
    PauseButton = bind<QPushButton>("PauseButton");
    Pan_LCD = bind<QLCDNumber>("Pan_LCD");
    Tilt_LCD = bind<QLCDNumber>("Tilt_LCD");
    Manual_checkbox = bind<QCheckBox>("Manual_checkbox");
    ConnectButton = bind<QPushButton>("ConnectButton");
    COMlineEdit = bind<QLineEdit>("COMlineEdit");
    COMConnectLabel = bind<QLabel>("COMConnectLabel");
    UpdateButton = bind<QPushButton>("UpdateButton");
    MinTiltlineEdit = bind<QLineEdit>("MinTiltlineEdit");
    MaxTiltlineEdit = bind<QLineEdit>("MaxTiltlineEdit");
    InvertTilt_checkbox = bind<QCheckBox>("InvertTilt_checkbox");
    InvertTilt = InvertTilt_checkbox->isChecked();
    MinPanlineEdit = bind<QLineEdit>("MinPanlineEdit");
    MaxPanlineEdit = bind<QLineEdit>("MaxPanlineEdit");
    InvertPan_checkbox = bind<QCheckBox>("InvertPan_checkbox");
    InvertPan = InvertPan_checkbox->isChecked();
    TiltSensivityEdit = bind<QLineEdit>("TiltSensivityEdit");
    PanSensivityEdit = bind<QLineEdit>("PanSensivityEdit");
    LED_checkbox = bind<QCheckBox>("LED_checkbox");
    CameraIDEdit = bind<QLineEdit>("CameraIDEdit");
    // The rest are optional: a form without them leaves their features out.
    TrackingProfileCombo = find_widget<QComboBox>("TrackingProfileCombo");
    FieldOfViewEdit = find_widget<QLineEdit>("FieldOfViewEdit");
    calib_button = find_widget<QPushButton>("CalibrateButton");

    QObject::connect(QuitButton, &QPushButton::clicked, this, [this] { quit(); });
    QObject::connect(PauseButton, &QPushButton::clicked, this, [this] { toggle_recording(); });
    QObject::connect(Manual_checkbox, &QCheckBox::stateChanged, this, [this] { set_manual_mode(); });
    QObject::connect(ConnectButton, &QPushButton::clicked, this, [this] { connect(); });
    QObject::connect(UpdateButton, &QPushButton::clicked, this, [this] { update_angles(); });
    install_port_completer();
    init_status_signs();
    init_calibration();
    init_disconnect();
    init_finder_choice();
    init_operator_choices();

    load_init_file();
    load_profile_file();
    update_angles();
    init_panel_signs();
    if (env.enter_frame_loop)
        record();
}

void App::record()
{
    while (rec)
        record_pass();
}

void App::record_pass()
{
    const QDeadlineTimer frame_time(kFrameTimeMs, Qt::PreciseTimer);
    cv::Mat frame;
    try {
        cap->read(frame);
    } catch (const cv::Exception&) {
        frame.release();
    }
    pass_stage_done(PassStage::Read);
    cv::Mat picture = frame;
    if (calibrating())
        calibration_pass(frame);
    else if (is_connected && !manual_mode)
        picture = image_process(frame);
    pass_stage_done(PassStage::Aim);
    update_GUI(picture);
    note_status_pass(frame);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Without a frame nothing else paces the loop; a pass with one never waits.
    if (frame.empty())
        deliver_events_until(frame_time, rec);
    pass_stage_done(PassStage::Pump);
    move_servos();
    pass_stage_done(PassStage::Exchange);
}

namespace {
// The label's pictures are kept in the pixel layout of the window's backing
// store, four bytes a pixel: blue, green, red and 255 in memory order. That is
// Format_RGB32 on a little-endian machine: the backing store's own format on
// the offscreen platform, and the opaque twin of the xcb platform's
// ARGB32_Premultiplied. QPixmap::fromImage then shares the pixels instead of
// converting them, and the repaint copies them line by line.
constexpr QImage::Format kShownFormat = QImage::Format_RGB32;
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "Format_RGB32 is blue, green, red, 255 in memory only on little-endian machines");
}  // namespace

void App::update_GUI(const cv::Mat& frame)
{
    const QImage* picture = nullptr;
    if (!frame.empty() && frame.type() == CV_8UC3) {
        try {
            picture = &shown_picture(frame);
        } catch (const cv::Exception&) {
            picture = nullptr;
        }
    }
    pass_stage_done(PassStage::Convert);
    // A picture that covers the whole label hides whatever lies beneath it,
    // so the repaint need not paint the label's and the window's backgrounds
    // first; the text needs them.
    const bool picture_covers_label = picture && label->contentsRect() == label->rect() &&
                                      label->width() <= kShownWidth && label->height() <= kShownHeight;
    label->setAttribute(Qt::WA_OpaquePaintEvent, picture_covers_label);
    if (picture)
        label->setPixmap(QPixmap::fromImage(*picture));
    else
        label->setText(QStringLiteral("check camera ID"));
    show();
    pass_stage_done(PassStage::Show);
}

// The label's picture of a blue-green-red frame: stretched to 960 by 540 with
// bilinear interpolation, in the backing store's layout, written straight into
// the picture's own pixels.
const QImage& App::shown_picture(const cv::Mat& frame)
{
    QImage& picture = shown_pictures[next_shown_picture];
    next_shown_picture = 1 - next_shown_picture;
    if (picture.size() != QSize(kShownWidth, kShownHeight) || picture.format() != kShownFormat)
        picture = QImage(kShownWidth, kShownHeight, kShownFormat);
    cv::Mat pixels(kShownHeight, kShownWidth, CV_8UC4, picture.bits(), static_cast<size_t>(picture.bytesPerLine()));
    if (frame.size() == pixels.size()) {
        cv::cvtColor(frame, pixels, cv::COLOR_BGR2BGRA);
    } else {
        // Scaling works channel by channel, so adding the fourth byte first
        // gives the same picture, and the scaling then writes the picture.
        cv::cvtColor(frame, unscaled_picture, cv::COLOR_BGR2BGRA);
        cv::resize(unscaled_picture, pixels, pixels.size(), 0, 0, cv::INTER_LINEAR);
    }
    // Both calls write into `pixels` as long as it has the size and type they
    // produce; anything else would have left the picture behind.
    CV_Assert(pixels.data == picture.constBits());
    return picture;
}

void App::toggle_recording()
{
    if (rec) {
        rec = false;
        PauseButton->setText(QStringLiteral("Resume"));
    } else {
        rec = true;
        PauseButton->setText(QStringLiteral("Pause"));
        if (handshake_running) {
            // Clicked during a handshake, and delivered among the input queued
            // meanwhile: the loop runs nested here as after any Resume, and
            // its first pass's pump delivers the rest of that input, whose
            // Connect clicks still belong to the handshake. From the second
            // pass on, a Connect click is the user's next attempt.
            record_pass();
            handshake_running = false;
        }
        record();
    }
}

void App::quit()
{
    std::cout << "Quit" << std::endl;
    rec = false;
    std::fflush(nullptr);
    // At once, from whichever loop is running: the toolkit's own loop may not
    // have been entered yet, or may lie beneath a running frame loop.
    std::_Exit(0);
}

void App::closeEvent(QCloseEvent* event)
{
    event->accept();
    quit();
}
