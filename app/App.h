// SPDX-License-Identifier: GPL-3.0-or-later
// The tracker's window and controller: it owns every piece of tracking
// state, the camera capture and the link to the servo board.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "aim/aim_state.h"
#include "aim/mount_pairing.h"
#include "aim/smooth.h"
#include "app/message_area.h"
#include "app/status_text.h"
#include "link/comm_ard.h"
#include "vision/face_search.h"
#include "vision/neural_face.h"

class QCheckBox;
class QComboBox;
class QCloseEvent;
class QLCDNumber;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;

namespace fileio {
class FolderHold;
class SavedFile;
}

namespace calib {
class Calibration;
}

class PanelChanges;
class ProfileFields;

// Construction failed: the form is missing, unreadable or lacks a widget.
class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class App : public QWidget {
    Q_OBJECT

public:
    // Opens camera `index` and returns the capture (opened or not).
    using CameraOpener = std::function<std::unique_ptr<cv::VideoCapture>(int index)>;
    // Uniform pseudo-random reals in [0, 1).
    using RandomSource = aim::RandomSource;

    // The stages of one frame-loop pass, in the order they run. Aim (face
    // finding and aiming) does work only while connected in automatic mode;
    // Convert and Show are the two halves of update_GUI.
    enum class PassStage { Read, Aim, Convert, Show, Pump, Exchange };
    // Told the end of each stage of a pass, for profiling.
    using StageObserver = std::function<void(PassStage)>;
    // Seconds on a steady clock, any origin: the time of the frame just read.
    using Clock = std::function<double()>;

    // What the running program takes from its surroundings. The defaults are
    // the real camera by index, a randomly seeded generator and no stage
    // observer; tests hand in their own and may stop start-up short of the
    // frame loop.
    struct Environment {
        CameraOpener open_camera;
        RandomSource random;
        bool enter_frame_loop = true;
        StageObserver stage_done;  // empty: costs one test per stage
        Clock clock;               // empty: the steady clock
    };

    App();
    explicit App(Environment env);

    static std::unique_ptr<cv::VideoCapture> open_camera_by_index(int index);
    static RandomSource default_random_source();
    static Clock default_clock();

    void initUI();
    // The form's widget of class W named `name`, or null when the form has
    // none: every widget beyond the tracker's own twenty is optional, and a
    // feature whose widgets are missing is left out.
    template <class W>
    W* find_widget(const char* name) const
    {
        return ui->findChild<W*>(QString::fromLatin1(name));
    }

    // Frame loop and display.
    void record();
    void record_pass();
    void update_GUI(const cv::Mat& frame);
    void toggle_recording();
    [[noreturn]] void quit();

    // Automatic aiming (the law is aim/classic.h).
    cv::Mat image_process(cv::Mat& frame);
    void calculate_camera_move(double distance_X, double distance_Y);
    void roam();

    // Manual aiming.
    void set_manual_mode();
    void random_servos_position();

    // Servo commands and connection control.
    void connect();
    int LedMode() const;
    QString servo_command() const;
    void move_servos();
    void update_LCD_display();
    void connection_lost();
    // Disconnect: closes the port between two passes (the board keeps its
    // angles); Connect then works again. Nothing while not connected.
    void disconnect_board();

    // Calibration (app/App_calibrate.cpp; the steps are calib/): Calibrate
    // starts one, or cancels the one running; while one runs, each pass
    // takes its step instead of aiming.
    void calibrate();
    void calibration_pass(const cv::Mat& frame);
    bool calibrating() const { return static_cast<bool>(calibration); }

    // Settings panel and settings file.
    void update_angles();
    void save_init_file();
    void load_init_file();

    // The window's signs of what it does (App_status.cpp): the status line
    // under the picture, why a Connect failed, the overlay's tool tip, and
    // the panel's Return key and "saved" sign.
    //
    // Puts the window in a named state, which the status line shows instead
    // of the one it works out itself ("calibrating"); an empty name gives
    // the line back its own.
    void set_status_state(const QString& name);
    QString status_state() const { return status_named; }
    // Where automatic aiming stands on the last frame it looked at.
    status_text::AimPhase aim_phase() const;
    // Shows the status line as things now stand.
    void refresh_status_line();
    QLabel* StatusLine = nullptr;  // the form's, when it has one
    // The messages that wait for an action (app/message_area.h): shown
    // whole in the form's message area until that action, or Dismiss.
    void show_message(WindowMessage kind, const QString& text);
    void settle_message(WindowMessage kind);
    const MessageArea& messages() const { return *message_area; }

    // The settings file's name, in the working directory.
    static const char* const kSettingsFile;
    static const char* const kFormFile;

    // --- Tracking profiles --------------------------------------------------
    // Classic is the law of aim/classic.h; Smooth that of aim/smooth.h.
    enum class TrackingProfile { Classic, Smooth };
    TrackingProfile tracking_profile() const { return profile; }
    // Where the Smooth law is (tracking, holding, roaming, home), or nothing
    // while the Classic profile is in use.
    std::optional<aim::SmoothPhase> smooth_phase() const;
    double field_of_view() const { return fov_degrees; }
    // The Smooth profile's face finder: the cascade (the region finder
    // opr::FaceSearch) or the neural one (opr::NeuralFaceSearch), chosen in
    // the form's FinderCombo where it has one. Neural only with its model.
    enum class FaceFinder { Cascade, Neural };
    FaceFinder face_finder() const { return finder; }
    bool neural_finder_ready() const { return neural_search.ready(); }
    // The camera's delay and the servos' lag in use (seconds): with either
    // set, Smooth pairs each frame with where the mount pointed when it was
    // exposed (aim/mount_pairing.h).
    aim::CameraChain camera_chain() const { return mount_pairing.chain(); }
    // The profile file's name, beside the settings file.
    static const char* const kProfileFile;
    void load_profile_file();
    // Smooth's operator choices in use (framing, speed, after a loss, home;
    // App_operator.cpp), the faces its last pass found and whether the one
    // it follows was picked with a click on the picture.
    const aim::SmoothSettings& smooth_settings() const { return smooth_law.settings(); }
    const std::vector<cv::Rect>& faces_in_view() const { return smooth_faces; }
    bool face_picked() const { return smooth_law.picked(); }
    // Set home: the angles the board holds now become Smooth's home, kept
    // in the profile file. Nothing while there are none.
    void set_home();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static QWidget* load_form(QWidget* window);
    // The settings' values before any settings file or panel (those of a
    // default settings::SettingsRecord): the light, the camera number, the
    // limits, inversions and sensitivities.
    void take_default_settings();
    void install_port_completer();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The form's widget of class W named `name`; a StartupError that names
    // the class and the name when the form has none.
    template <class W>
    W* bind(const char* name);
    std::unique_ptr<cv::VideoCapture> open_camera(int index);
    void pass_stage_done(PassStage stage)
    {
        if (env.stage_done)
            env.stage_done(stage);
    }
    const QImage& shown_picture(const cv::Mat& frame);

    // The Smooth profile's pass: every face, the law, the followed one's overlay.
    cv::Mat smooth_image_process(cv::Mat& frame);
    // Whether the form has the profile's two widgets (TrackingProfileCombo
    // and FieldOfViewEdit): without them the program runs Classic alone and
    // leaves the profile file be.
    bool has_profile_panel() const { return TrackingProfileCombo && FieldOfViewEdit; }
    // The panel's profile and field of view, applied after the rest. A field
    // of view that cannot be used refuses Smooth, which aims by it; Classic
    // does not use it, and is taken with the field of view left as it was.
    struct ProfileApplied {
        bool refused = false;              // nothing taken
        std::optional<QString> fov_wrong;  // what is wrong with the field of view
    };
    ProfileApplied apply_profile();
    // A save that failed: the panel's line, the whole story, a shorter
    // line, and why in a few words.
    struct SaveFailure {
        QString status, detail, brief, reason;
    };
    // Writes the profile file, unless it holds the defaults and is not there.
    std::optional<SaveFailure> save_profile_file();
    // Saves `bytes` into `file` (init.pkl or the profile file); what failed, if anything.
    std::optional<SaveFailure> save_into(fileio::SavedFile& file, const std::string& bytes);
    // What an apply says besides its outcome, once: that the profile file
    // found at start was not read, that the folder takes no lock.
    std::vector<SaveFailure> start_notes();
    // The panel's camera delay and servo lag (the form's CameraDelayEdit
    // and ServoLagEdit, when it has them), applied after the field of view;
    // the field that could not be, and why.
    struct FieldFailure {
        QLineEdit* field;
        QString status, detail;
    };
    std::optional<FieldFailure> apply_camera_chain();
    // Keeps the board's reply with its time, for the pairing.
    void keep_mount_reply();
    // Smooth's operator choices (App_operator.cpp): the panel's lists taken
    // at each apply; a click on a face in the picture to follow it.
    void init_operator_choices();
    void apply_operator_choices();
    bool operator_event(QObject* watched, QEvent* event);
    void show_operator_controls();
    // The faces in view, in camera pixels: those the last Smooth pass found,
    // then those found a few passes before and not since (the finder
    // searches the whole frame only every few passes), with their ages.
    void note_faces_in_view(const std::vector<cv::Rect>& found, cv::Size frame);
    std::vector<cv::Rect> smooth_faces;
    std::vector<int> smooth_face_ages;
    size_t smooth_found_count = 0;  // the first this many were found by the last pass
    cv::Size smooth_frame_size;
    QPushButton* set_home_button = nullptr;  // SetHomeButton
    QString classic_overlay_tip;             // the picture's tip under Classic
    TrackingProfile profile = TrackingProfile::Classic;
    double fov_degrees = 60;
    // The board's replies, and the chain: the profile file's (or its
    // defaults) from the start, the panel's from each apply.
    aim::MountPairing mount_pairing;
    aim::SmoothLaw smooth_law;
    std::optional<cv::Rect> followed_face;
    // The Smooth profile's finder: the region around the followed face
    // first, the whole frame every few frames or when the face is not there.
    opr::FaceSearch face_search;
    // The neural finder, loaded at start from kFaceModelFile in the working
    // directory when that is there, and the form's choice between the two.
    opr::NeuralFaceSearch neural_search;
    FaceFinder finder = FaceFinder::Cascade;
    QComboBox* finder_combo = nullptr;  // FinderCombo, when the form has one
    void init_finder_choice();
    // The profile file as this program last read or wrote it.
    std::shared_ptr<fileio::SavedFile> profile_store;
    // Why the profile file found at start could not be read, until the
    // start-up apply has said so.
    QString profile_file_unreadable;

    // The panel's sign of a failed apply: the fields that did not take, and
    // a line under the Update button; both stay until the next apply.
    void show_apply_failure(const std::vector<QLineEdit*>& fields, const QString& status, const QString& detail,
                            const QString& brief = QString());
    void clear_apply_failure();
    struct MarkedField {
        QWidget* widget;
        QString style_sheet;  // the field's own, given back when the mark goes
        QString tool_tip;
    };
    std::vector<MarkedField> marked_fields;
    QLabel* settings_status = nullptr;  // the form's SettingsStatus, when it has one
    // The settings file as this program last read or wrote it.
    std::shared_ptr<fileio::SavedFile> settings_store;
    // This program's hold on its working folder for saving the settings, so
    // that a second program started there does not overwrite its saves.
    // Taken at start, and again by the first save after whoever held the
    // folder has gone; empty meanwhile, or where the folder takes no lock.
    std::shared_ptr<fileio::FolderHold> settings_folder;
    // Whether this program may save the settings in its working folder: it
    // holds the folder, or nothing can (then nothing guards it); false with
    // the holder's process id (0 when unknown) while another program does.
    bool hold_settings_folder(long* holder);
    // Why the folder takes no lock, once found out, until an apply has said so.
    QString folder_unguarded;
    bool folder_unguarded_said = false;

    // The window's signs (App_status.cpp).
    void init_status_signs();
    bool status_event(QObject* watched, QEvent* event);
    void note_status_pass(const cv::Mat& frame);
    void status_connecting(const QString& port);
    void status_connect_outcome(const QString& port);
    // COMConnectLabel's text around a port's name, the name as a label
    // shows a name from outside (app/outside_text.h), whole in the tip
    // when it had to be shortened.
    void set_connect_label(const QString& before, const QString& port, const QString& after);
    // What the picture says under "check camera ID": how to choose another
    // camera, and the demo.
    void paint_no_picture_hint();
    bool painting_picture = false;
    MessageArea* message_area = nullptr;
    void show_saved_sign();
    void show_saved_sign(const QString& text);  // the sign's look with another text
    void clear_saved_sign();
    QLabel* panel_status_line();
    QString status_named;  // set_status_state's
    bool status_connecting_now = false;
    QString status_reason;     // why the window is not connected, shown after the state
    QString status_detail;     // the failed Connect's reason and next step, for the tips
    QString status_full_line;  // the line before it was cut to the label's width
    status_text::RateMeter pass_rate;
    QElapsedTimer status_clock;
    int camera_width = -1;  // of the last frame read; 0 when the read failed, -1 before any
    int camera_height = -1;
    bool last_apply_saved = false;  // the last apply took effect whole and was saved
    bool saved_sign_shown = false;
    int saved_sign_count = 0;       // which sign a timer's end clears
    QString settings_status_style;  // the panel line's own, given back when the sign goes

    // Disconnect's button, enabled only while connected (App_control.cpp).
    void init_disconnect();
    void show_connection_controls();
    void status_disconnected();

    // The panel's signs of what Update would change and of what the chosen
    // profile uses (App_panel_signs.cpp): made once the start-up apply is
    // done, told of every apply after it (whether all of it took effect).
    void init_panel_signs();
    void panel_signs_after_apply(bool took_effect);
    PanelChanges* panel_changes = nullptr;    // the window's child
    ProfileFields* profile_fields = nullptr;  // the window's child; none without a profile choice

    // The calibration running, if any, and the form's widgets it uses.
    void init_calibration();
    void end_calibration(const QString& text);
    void clear_calibration_state();
    // Fills the panel with a finished calibration's result; the outcome's text.
    QString take_calibration();
    std::shared_ptr<calib::Calibration> calibration;
    QPushButton* calib_button = nullptr;  // CalibrateButton
    double last_reply_time = 0;           // the window's clock at the board's last reply
    // The camera's delay and the servos' lag (ms), when the form has them.
    QLineEdit* camera_delay_edit = nullptr;  // CameraDelayEdit
    QLineEdit* servo_lag_edit = nullptr;     // ServoLagEdit
    // The fields a calibration filled, marked until Update or until the
    // user changes them (one field, or all with null).
    void mark_calibrated(QWidget* field);
    void clear_calibrated_marks(QWidget* field = nullptr);
    std::vector<MarkedField> calibrated_fields;

    Environment env;
    QString connected_port;  // the name Connect succeeded with
    // What the number displays were last handed, once lcd_shown.
    QString shown_pan, shown_tilt;
    bool lcd_shown = false;
    // Set from the start of a handshake until the input queued during it has
    // been delivered.
    bool handshake_running = false;

    // The label's pictures, rebuilt in place pass after pass. Two, used in
    // turn, so the one being filled is never the one the label still shows
    // (filling a shared picture would copy it first).
    QImage shown_pictures[2];
    int next_shown_picture = 0;
    cv::Mat unscaled_picture;  // a frame of another size, before scaling

    // The aiming law's state: the fields of the same names below are its
    // members (declared before them, which it must be). Its settings start
    // at a default record's values (take_default_settings).
    aim::AimState aim_state;

public:
    // Controller state, in the order the constructor sets it: the window's
    // own fields, and the aiming state's under its names (references, read
    // and written as the fields themselves).
    QWidget* ui = nullptr;
    bool manual_mode;
    bool LED_ON;
    int CameraID;
    bool rec;
    std::unique_ptr<cv::VideoCapture> cap;
    int& min_tilt = aim_state.min_tilt;
    int& max_tilt = aim_state.max_tilt;
    QString current_tilt;
    double& target_tilt = aim_state.target_tilt;
    int& min_pan = aim_state.min_pan;
    int& max_pan = aim_state.max_pan;
    QString current_pan;
    double& target_pan = aim_state.target_pan;
    int& roam_target_pan = aim_state.roam_target_pan;
    int& roam_target_tilt = aim_state.roam_target_tilt;
    int& roam_pause = aim_state.roam_pause;
    int& roam_pause_count = aim_state.roam_pause_count;
    bool is_connected;
    bool& InvertPan = aim_state.InvertPan;
    bool& InvertTilt = aim_state.InvertTilt;
    bool& face_detected = aim_state.face_detected;
    bool& target_locked = aim_state.target_locked;
    int& max_target_distance = aim_state.max_target_distance;
    int& max_empty_frame = aim_state.max_empty_frame;
    int& empty_frame_number = aim_state.empty_frame_number;
    std::unique_ptr<ard_connect> ard;
    double& TiltSensivity = aim_state.TiltSensivity;
    double& PanSensivity = aim_state.PanSensivity;

    // The form's widgets, bound by object name in initUI.
    QLabel* label = nullptr;
    QPushButton* QuitButton = nullptr;
    QPushButton* PauseButton = nullptr;
    QLCDNumber* Pan_LCD = nullptr;
    QLCDNumber* Tilt_LCD = nullptr;
    QCheckBox* Manual_checkbox = nullptr;
    QPushButton* ConnectButton = nullptr;
    QLineEdit* COMlineEdit = nullptr;
    QLabel* COMConnectLabel = nullptr;
    QPushButton* UpdateButton = nullptr;
    QLineEdit* MinTiltlineEdit = nullptr;
    QLineEdit* MaxTiltlineEdit = nullptr;
    QCheckBox* InvertTilt_checkbox = nullptr;
    QLineEdit* MinPanlineEdit = nullptr;
    QLineEdit* MaxPanlineEdit = nullptr;
    QCheckBox* InvertPan_checkbox = nullptr;
    QLineEdit* TiltSensivityEdit = nullptr;
    QLineEdit* PanSensivityEdit = nullptr;
    QCheckBox* LED_checkbox = nullptr;
    QLineEdit* CameraIDEdit = nullptr;
    QComboBox* TrackingProfileCombo = nullptr;
    QLineEdit* FieldOfViewEdit = nullptr;
    QPushButton* DisconnectButton = nullptr;  // the form's, when it has one
};
