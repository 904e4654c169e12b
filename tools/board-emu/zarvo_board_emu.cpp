// SPDX-License-Identifier: GPL-3.0-or-later
// zarvo-board-emu: the servo board's firmware on an emulated ATmega328P.
//
// Loads the firmware ELF onto an emulated ATmega328P at 16 MHz and bridges
// its serial port to a pseudo-terminal whose path it prints as the first line
// of standard output; give that path to the tracker as the port name. Opening
// the port resets the microcontroller, as opening an Uno's USB port does. The
// emulation is paced to the wall clock (16 million cycles a second) so the
// firmware's slewing and its link watchdog behave as on a real board.
//
// The serial line behaves as a real one: what the host writes reaches the
// board's UART one byte per byte time at the protocol's rate, at most
// kLineBufferBytes of it wait on the way, and what comes while that is full
// is dropped; the board's UART sends and receives at the rate its registers
// set.
//
// After the first line, standard output carries one event per line, each
// with the emulated time in microseconds since start:
//   open T          the port was opened (the board is reset)
//   close T         the port was closed
//   ready T         the board runs again after a reset
//   period T US     the servo period of Timer1 changed (microseconds)
//   pulse T pan US  the pulse width on pin 9 (OC1A) changed (microseconds;
//                   0 while the pin does not drive pulses)
//   pulse T tilt US the same on pin 10 (OC1B)
//   led T 0|1       pin 13 changed
//   tx T TEXT       a frame the board sent (with --trace-serial)
//   rx T TEXT       a frame the board received (with --trace-serial)
//   halted T STATE  the emulated core stopped; the program then exits with 1
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>

extern "C" {
#include <avr_ioport.h>
#include <avr_timer.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_irq.h>
}

#include "firmware/board_config.h"
#include "protocol/frame_reader.h"
#include "protocol/protocol.h"

// The firmware used when none is named: the one installed with this program,
// found relative to the program's own directory, or else the one built with
// it in its build tree.
#ifndef ZARVO_INSTALLED_FIRMWARE
#define ZARVO_INSTALLED_FIRMWARE "../share/zarvo-tracker/zarvo-firmware.elf"
#endif
#ifndef ZARVO_BUILT_FIRMWARE
#define ZARVO_BUILT_FIRMWARE ""
#endif

namespace {

// The board's clock and pins are the firmware's own (board_config.h).
using zarvo_board::kCpuHz;
constexpr uint64_t kCyclesPerUs = kCpuHz / 1000000;
// One byte on the wire at the protocol's rate, 8N1, is 10 bits.
constexpr uint64_t kCyclesPerByte = (uint64_t(kCpuHz) * 10 + zarvo_protocol::kBaudRate / 2) / zarvo_protocol::kBaudRate;
// The emulation runs in slices of this much wall time.
constexpr long kSliceNs = 1000000;
// What the host has written and the board has not taken yet waits here, up
// to this much; the bytes that find it full are dropped. With a real board,
// the host's serial driver and the USB-serial bridge hold a few KiB between
// them before the host's writes wait; this holds as much, so a burst of that
// size reaches the board whole, and a host that writes faster than the line
// carries (a flood) is never more than 0.36 s of the line ahead of the board:
// a command it sends once it stops is read within that, not after the whole
// flood has crossed the line. (The host's writes cannot be made to wait here
// without leaving the pseudo-terminal's own buffer, about 20 KiB or nearly
// 2 s of the line, as the backlog.)
constexpr size_t kLineBufferBytes = 4096;
// Most read from the pseudo-terminal in one slice: far more than any host
// writes in a millisecond, and a bound that keeps the slice short anyway.
constexpr size_t kMaxReadPerSlice = 64 * 1024;
// ATmega328P data-space addresses of the registers the servo outputs are
// measured from.
constexpr uint16_t kDdrB = 0x24;
constexpr uint16_t kPortB = 0x25;
constexpr uint16_t kTccr1A = 0x80;
constexpr uint16_t kTccr1B = 0x81;
constexpr uint16_t kIcr1 = 0x86;
constexpr uint16_t kOcr1A = 0x88;
constexpr uint16_t kOcr1B = 0x8A;
constexpr uint8_t kTimer1OverflowVector = 13;
// ... and of UART0's, which set its byte time.
constexpr uint16_t kUcsr0A = 0xC0;
constexpr uint16_t kUcsr0B = 0xC1;
constexpr uint16_t kUcsr0C = 0xC2;
constexpr uint16_t kUbrr0L = 0xC4;
constexpr uint16_t kUbrr0H = 0xC5;
// If the host machine is too busy to keep up, at most this much emulated
// time is run in one go; the rest of the debt is forgiven rather than run
// in a burst that would make the board look many times faster.
constexpr uint64_t kMaxBurstCycles = kCpuHz / 20;

volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

struct Options {
    std::string firmware;
    std::string link;
    int boot_delay_ms = 100;
    bool trace_serial = false;
    bool verbose = false;
};

int g_log_level = LOG_ERROR;

void logToStderr(avr_t*, const int level, const char* format, va_list ap)
{
    if (level <= g_log_level)
        vfprintf(stderr, format, ap);
}

uint64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

class Emulator {
public:
    explicit Emulator(const Options& options) : options_(options) {}

    bool start();
    int run();
    void cleanup();

private:
    static void onUartOutput(avr_irq_t*, uint32_t value, void* param)
    {
        static_cast<Emulator*>(param)->uartOutput(uint8_t(value));
    }
    static void onUartXon(avr_irq_t*, uint32_t, void* param) { static_cast<Emulator*>(param)->xoff_ = false; }
    static void onUartXoff(avr_irq_t*, uint32_t, void* param) { static_cast<Emulator*>(param)->xoff_ = true; }
    static void onLed(avr_irq_t*, uint32_t value, void* param) { static_cast<Emulator*>(param)->ledEdge(value); }
    static void onTimer1Overflow(avr_irq_t*, uint32_t value, void* param)
    {
        if (!value)
            return;
        Emulator* self = static_cast<Emulator*>(param);
        self->measureServos(true);
        if (self->periods_since_rx_ <= zarvo_board::kFrameStallPeriods)
            ++self->periods_since_rx_;
    }

    bool openPty();
    void configureUart();
    void syncUartTiming();
    void resetBoard();
    void pollPty();
    void feedUart();
    void uartOutput(uint8_t byte);
    void measureServos(bool at_bottom);
    uint16_t reg16(uint16_t address) const { return uint16_t(avr_->data[address] | (avr_->data[address + 1] << 8)); }
    void ledEdge(uint32_t level);
    // The frames of one direction, read as the board reads them (a '<'
    // always starts a frame, and towards the board a frame that stalls is
    // dropped) but without a bound, for --trace-serial.
    struct Trace {
        zarvo_protocol::FrameScanner frames{zarvo_protocol::InnerStart::kRestarts};
        std::string text;  // printable, the other bytes as \xHH
    };
    void traceFrame(const char* direction, Trace& trace, uint8_t byte);
    uint64_t nowCycles() const { return base_cycles_ + (avr_->cycle - reset_cycle_); }
    uint64_t nowUs() const { return nowCycles() / kCyclesPerUs; }
    void emit(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Options options_;
    avr_t* avr_ = nullptr;
    avr_irq_t* uart_input_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    uint32_t uart_setting_ = UINT32_MAX;  // the registers uart_cycles_per_byte_ follows
    avr_cycle_count_t uart_cycles_per_byte_ = 0;
    int master_ = -1;
    std::string port_;
    bool host_open_ = false;
    bool xoff_ = false;
    std::deque<uint8_t> to_board_;  // at most kLineBufferBytes
    uint64_t next_rx_cycle_ = 0;
    // Servo periods since the last byte reached the board, for the trace's
    // reading of a stalled frame; counted as the firmware counts them.
    uint8_t periods_since_rx_ = 0;

    // Emulated time keeps counting across resets.
    uint64_t base_cycles_ = 0;
    uint64_t reset_cycle_ = 0;

    // Pacing: emulated cycle pace_cycle_ belongs to wall time pace_ns_.
    uint64_t pace_ns_ = 0;
    uint64_t pace_cycle_ = 0;
    uint64_t release_ns_ = 0;  // while in reset: when the board runs again
    bool in_reset_ = false;

    double reported_pulse_us_[2] = {-1, -1};
    double reported_period_us_ = -1;
    uint64_t last_bottom_cycle_ = 0;  // in nowCycles() time
    int led_ = -1;

    Trace tx_trace_, rx_trace_;
    bool output_failed_ = false;
};

void Emulator::emit(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (vprintf(format, ap) < 0 || fflush(stdout) != 0)
        output_failed_ = true;
    va_end(ap);
}

bool Emulator::openPty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        perror("zarvo-board-emu: pseudo-terminal");
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        perror("zarvo-board-emu: ptsname");
        return false;
    }
    port_ = name;

    // Make the line raw before anyone opens it, so nothing the board sends
    // is echoed back to it or held for a line end. The settings stay with
    // the pair while the master is open; a host sets its own on open anyway.
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        perror("zarvo-board-emu: opening the terminal side");
        return false;
    }
    termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(slave, TCSANOW, &tio);
    }
    close(slave);

    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);

    if (!options_.link.empty()) {
        unlink(options_.link.c_str());
        if (symlink(name, options_.link.c_str()) != 0) {
            perror("zarvo-board-emu: symlink");
            return false;
        }
    }
    return true;
}

void Emulator::configureUart()
{
    // No console echo of the serial output, and no sleeping when the
    // firmware polls the receiver: the pacing here keeps time.
    uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

void Emulator::syncUartTiming()
{
    // simavr works the UART's byte time out when UBRR0 is written, from the
    // U2X0 bit as it is at that moment and with a parity bit always counted.
    // The firmware sets U2X0 after UBRR0, as is usual, so its UART would run
    // at less than half its real rate (187 us a byte instead of 85), replies
    // would leave slower than commands arrive, and a host could get far
    // ahead of a board that keeps up on hardware. Here the byte time follows
    // the registers as they stand: (UBRR0 + 1) * 16 cycles a bit, 8 with
    // U2X0, times start, data, parity and stop bits. simavr times a byte
    // with it when the byte is written to UDR0 or arrives, so it is set
    // right before each (and after a reset).
    const uint8_t* data = avr_->data;
    const uint32_t setting = uint32_t(data[kUbrr0H] & 0x0f) << 24 | uint32_t(data[kUbrr0L]) << 16 |
                             uint32_t(data[kUcsr0A] & 0x02) << 8 | uint32_t(data[kUcsr0B] & 0x04) << 8 | data[kUcsr0C];
    if (setting != uart_setting_) {
        uart_setting_ = setting;
        const uint32_t ubrr = uint32_t(data[kUbrr0H] & 0x0f) << 8 | data[kUbrr0L];
        // U2X0; UCSZ02:0; UPM01:0; USBS0.
        const bool double_speed = data[kUcsr0A] & 0x02;
        const uint8_t size = uint8_t(((data[kUcsr0C] >> 1) & 3) | (data[kUcsr0B] & 0x04));
        static const uint8_t kDataBits[8] = {5, 6, 7, 8, 8, 8, 8, 9};
        const uint32_t parity_bits = (data[kUcsr0C] & 0x30) ? 1 : 0;
        const uint32_t stop_bits = (data[kUcsr0C] & 0x08) ? 2 : 1;
        const uint32_t bits = 1 + kDataBits[size] + parity_bits + stop_bits;
        uart_cycles_per_byte_ = avr_cycle_count_t(ubrr + 1) * (double_speed ? 8 : 16) * bits;
    }
    if (uart_->cycles_per_byte != uart_cycles_per_byte_)
        uart_->cycles_per_byte = uart_cycles_per_byte_;
}

bool Emulator::start()
{
    if (options_.verbose)
        g_log_level = LOG_TRACE;
    avr_global_logger_set(logToStderr);

    elf_firmware_t firmware;
    memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(options_.firmware.c_str(), &firmware) != 0) {
        fprintf(stderr, "zarvo-board-emu: cannot read firmware %s\n", options_.firmware.c_str());
        return false;
    }
    snprintf(firmware.mmcu, sizeof firmware.mmcu, "atmega328p");
    firmware.frequency = kCpuHz;

    avr_ = avr_make_mcu_by_name("atmega328p");
    if (!avr_) {
        fprintf(stderr, "zarvo-board-emu: this simavr has no atmega328p\n");
        return false;
    }
    avr_init(avr_);
    avr_->log = uint8_t(g_log_level);
    avr_load_firmware(avr_, &firmware);
    avr_->frequency = kCpuHz;

    uart_input_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    for (avr_io_t* io = avr_->io_port; io && !uart_; io = io->next) {
        // Every UART module starts with its avr_io_t.
        if (io->kind && strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t*>(io)->name == '0')
            uart_ = reinterpret_cast<avr_uart_t*>(io);
    }
    if (!uart_) {
        fprintf(stderr, "zarvo-board-emu: this simavr's atmega328p has no UART 0\n");
        return false;
    }
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), onUartOutput, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), onUartXon, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), onUartXoff, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), zarvo_board::kLedPin), onLed, this);
    avr_irq_register_notify(avr_get_interrupt_irq(avr_, kTimer1OverflowVector) + AVR_INT_IRQ_PENDING, onTimer1Overflow,
                            this);
    configureUart();

    if (!openPty())
        return false;
    const std::string& shown = options_.link.empty() ? port_ : options_.link;
    emit("%s\n", shown.c_str());
    fprintf(stderr, "zarvo-board-emu: %s on %s\n", options_.firmware.c_str(), port_.c_str());

    // The board runs from here on, as one on USB power does; a host opening
    // the port resets it.
    pace_ns_ = monotonicNs();
    pace_cycle_ = avr_->cycle;
    reset_cycle_ = avr_->cycle;
    return true;
}

void Emulator::resetBoard()
{
    base_cycles_ = nowCycles();
    xoff_ = false;
    to_board_.clear();
    tx_trace_.frames.reset();
    rx_trace_.frames.reset();
    periods_since_rx_ = 0;
    avr_reset(avr_);
    configureUart();
    uart_setting_ = UINT32_MAX;
    syncUartTiming();
    reset_cycle_ = avr_->cycle;
    next_rx_cycle_ = 0;
    // The reset clears the port registers without a pin event.
    ledEdge((avr_->data[kPortB] >> zarvo_board::kLedPin) & 1);
    measureServos(false);
    in_reset_ = true;
    release_ns_ = monotonicNs() + uint64_t(options_.boot_delay_ms) * 1000000ull;
}

void Emulator::pollPty()
{
    pollfd pfd = {master_, POLLIN, 0};
    if (poll(&pfd, 1, 0) < 0)
        return;
    const bool open_now = !(pfd.revents & POLLHUP);
    if (open_now && !host_open_) {
        host_open_ = true;
        emit("open %llu\n", (unsigned long long)nowUs());
        // Anything queued towards the host belongs to before the open.
        tcflush(master_, TCIOFLUSH);
        resetBoard();
    } else if (!open_now && host_open_) {
        host_open_ = false;
        emit("close %llu\n", (unsigned long long)nowUs());
        to_board_.clear();
    }
    if (host_open_ && (pfd.revents & POLLIN)) {
        // Everything the host wrote is taken off the terminal, so none of it
        // waits in the kernel's buffer either; what finds the line's buffer
        // full is dropped.
        uint8_t buffer[4096];
        size_t taken = 0;
        while (taken < kMaxReadPerSlice) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // all read (EAGAIN), or the host closed: the next poll tells
            taken += size_t(n);
            const size_t room = kLineBufferBytes - std::min(kLineBufferBytes, to_board_.size());
            to_board_.insert(to_board_.end(), buffer, buffer + std::min(room, size_t(n)));
        }
    }
}

void Emulator::feedUart()
{
    // One byte per byte time, as the wire delivers them, and never into a
    // full receive queue.
    if (to_board_.empty() || xoff_ || avr_->cycle < next_rx_cycle_)
        return;
    const uint8_t byte = to_board_.front();
    to_board_.pop_front();
    syncUartTiming();
    next_rx_cycle_ = avr_->cycle + kCyclesPerByte;
    // The firmware drops a frame whose bytes stopped coming for longer than
    // kFrameStallPeriods; so does the trace, so as not to show a frame the
    // board never took.
    if (periods_since_rx_ > zarvo_board::kFrameStallPeriods)
        rx_trace_.frames.reset();
    periods_since_rx_ = 0;
    if (options_.trace_serial)
        traceFrame("rx", rx_trace_, byte);
    avr_raise_irq(uart_input_, byte);
}

void Emulator::uartOutput(uint8_t byte)
{
    // Called as the firmware writes UDR0, before simavr times the byte.
    syncUartTiming();
    if (options_.trace_serial)
        traceFrame("tx", tx_trace_, byte);
    if (!host_open_)
        return;  // nobody listens; a real board's bytes are lost the same way
    ssize_t n;
    do {
        n = write(master_, &byte, 1);
    } while (n < 0 && errno == EINTR);
}

void Emulator::traceFrame(const char* direction, Trace& trace, uint8_t byte)
{
    using zarvo_protocol::FrameByte;
    switch (trace.frames.push(char(byte))) {
    case FrameByte::kOutside:
    case FrameByte::kDropped:
        return;
    case FrameByte::kStart:
        trace.text.clear();
        return;
    case FrameByte::kEnd:
        emit("%s %llu %s\n", direction, (unsigned long long)nowUs(), trace.text.c_str());
        return;
    case FrameByte::kText:
        break;
    }
    if (byte >= 0x20 && byte < 0x7f) {
        trace.text += char(byte);
    } else {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        trace.text += escaped;
    }
}

void Emulator::measureServos(bool at_bottom)
{
    // The pulses follow from Timer1's registers as the hardware makes them
    // (simavr's own compare-output pins are not faithful in fast PWM with
    // ICR1 as TOP). In fast PWM, non-inverting, a pin is set at BOTTOM and
    // cleared at the compare match: high for OCR1x + 1 timer clocks. The
    // compare registers are double-buffered and take a new value at BOTTOM,
    // so widths are read at each overflow, which is where the period starts;
    // between overflows only a stopped timer or an undriven pin is reported
    // at once (and everything, if the overflow interrupt is not in use).
    static const uint16_t kPrescale[8] = {0, 1, 8, 64, 256, 1024, 0, 0};
    const uint8_t a = avr_->data[kTccr1A];
    const uint8_t b = avr_->data[kTccr1B];
    const uint16_t prescale = kPrescale[b & 7];
    const uint8_t wgm = uint8_t(((b >> 3) & 3) << 2 | (a & 3));
    uint32_t top = 0;
    switch (wgm) {
    case 5:
        top = 0xff;
        break;
    case 6:
        top = 0x1ff;
        break;
    case 7:
        top = 0x3ff;
        break;
    case 14:
        top = reg16(kIcr1);
        break;
    case 15:
        top = reg16(kOcr1A);
        break;
    default:
        break;  // not a fast PWM mode: no servo pulses
    }
    const bool running = prescale != 0 && top != 0;
    const double us_per_tick = double(prescale) / double(kCyclesPerUs);
    if (at_bottom)
        last_bottom_cycle_ = nowCycles();
    const bool overflows_seen = running && nowCycles() - last_bottom_cycle_ <= 2 * uint64_t(top + 1) * prescale;

    const double period_us = running ? double(top + 1) * us_per_tick : 0;
    if (period_us != reported_period_us_) {
        reported_period_us_ = period_us;
        emit("period %llu %.2f\n", (unsigned long long)nowUs(), period_us);
    }

    const struct {
        uint8_t com_shift;
        uint8_t pin;
        uint16_t ocr;
        const char* name;
    } channels[2] = {{6, zarvo_board::kPanPin, kOcr1A, "pan"}, {4, zarvo_board::kTiltPin, kOcr1B, "tilt"}};
    for (int i = 0; i < 2; ++i) {
        const auto& ch = channels[i];
        const bool non_inverting = ((a >> ch.com_shift) & 3) == 2;
        const bool driven = (avr_->data[kDdrB] >> ch.pin) & 1;
        double width_us = 0;
        if (running && non_inverting && driven && wgm != 15) {
            const uint32_t ocr = reg16(ch.ocr);
            width_us = double(ocr >= top ? top + 1 : ocr + 1) * us_per_tick;
        }
        const bool report_now = at_bottom || width_us == 0 || !overflows_seen;
        if (report_now && width_us != reported_pulse_us_[i]) {
            reported_pulse_us_[i] = width_us;
            emit("pulse %llu %s %.2f\n", (unsigned long long)nowUs(), ch.name, width_us);
        }
    }
}

void Emulator::ledEdge(uint32_t level)
{
    const int lit = level != 0;
    if (lit == led_)
        return;
    led_ = lit;
    emit("led %llu %d\n", (unsigned long long)nowUs(), lit);
}

int Emulator::run()
{
    uint64_t wake_ns = monotonicNs();
    while (!g_stop && !output_failed_) {
        pollPty();

        const uint64_t now = monotonicNs();
        if (in_reset_) {
            if (now >= release_ns_) {
                in_reset_ = false;
                pace_ns_ = now;
                pace_cycle_ = avr_->cycle;
                emit("ready %llu\n", (unsigned long long)nowUs());
            }
        } else {
            uint64_t due = pace_cycle_ + (now - pace_ns_) * kCpuHz / 1000000000ull;
            if (due > avr_->cycle + kMaxBurstCycles) {
                due = avr_->cycle + kMaxBurstCycles;
                pace_ns_ = now;
                pace_cycle_ = due;
            }
            while (avr_->cycle < due) {
                feedUart();
                const int state = avr_run(avr_);
                if (state == cpu_Done || state == cpu_Crashed) {
                    emit("halted %llu %s\n", (unsigned long long)nowUs(), state == cpu_Done ? "done" : "crashed");
                    return 1;
                }
            }
            measureServos(false);
        }

        wake_ns += kSliceNs;
        const uint64_t after = monotonicNs();
        if (wake_ns < after) {
            wake_ns = after;  // late: carry on at once, pacing catches up
            continue;
        }
        timespec ts = {time_t(wake_ns / 1000000000ull), long(wake_ns % 1000000000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    return output_failed_ ? 1 : 0;
}

void Emulator::cleanup()
{
    if (!options_.link.empty())
        unlink(options_.link.c_str());
    if (master_ >= 0)
        close(master_);
    if (avr_)
        avr_terminate(avr_);
}

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

// ZARVO_INSTALLED_FIRMWARE beside this program (through symbolic links to
// it), with its "../" steps taken; empty if the program cannot tell where it
// is.
std::string installedFirmware()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return {};
    return (exe.parent_path() / ZARVO_INSTALLED_FIRMWARE).lexically_normal().string();
}

std::string defaultFirmware()
{
    const std::string installed = installedFirmware();
    if (readable(installed))
        return installed;
    if (readable(ZARVO_BUILT_FIRMWARE))
        return ZARVO_BUILT_FIRMWARE;
    return installed.empty() ? std::string(ZARVO_BUILT_FIRMWARE) : installed;
}

void usage(FILE* out)
{
    fprintf(out,
            "usage: zarvo-board-emu [options] [FIRMWARE.elf]\n"
            "Runs the servo board firmware on an emulated ATmega328P at 16 MHz and\n"
            "bridges its serial port to a pseudo-terminal, whose path is the first\n"
            "line printed. Opening that port resets the board.\n"
            "  --link PATH        also make PATH a symbolic link to the port\n"
            "  --boot-delay MS    time the board stays in reset after the port opens (100)\n"
            "  --trace-serial     print the frames in both directions\n"
            "  --verbose          print the emulator's own log on standard error\n"
            "  --help             this text\n"
            "Default firmware: %s\n",
            defaultFirmware().c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "zarvo-board-emu: %s needs a value\n", name);
                exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--link") {
            options.link = value("--link");
        } else if (arg == "--boot-delay") {
            options.boot_delay_ms = atoi(value("--boot-delay"));
        } else if (arg == "--trace-serial") {
            options.trace_serial = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (!arg.empty() && arg[0] == '-') {
            usage(stderr);
            return 2;
        } else {
            options.firmware = arg;
        }
    }

    if (options.firmware.empty())
        options.firmware = defaultFirmware();

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Emulator emulator(options);
    int status = 1;
    if (emulator.start())
        status = emulator.run();
    emulator.cleanup();
    return status;
}
