// SPDX-License-Identifier: GPL-3.0-or-later
// Servo board firmware for an ATmega328P at 16 MHz (Uno, Nano and clones);
// the pins are listed in board_config.h. The serial link runs at the
// protocol's rate, 8N1.
//
// Timer1 runs in fast PWM mode 14 (TOP = ICR1) at 0.5 us per tick, one 20 ms
// period per overflow. The overflow interrupt only counts periods and the
// receive interrupt only queues bytes; the main loop does the rest through
// zarvo_board::Board, so no state is shared with an interrupt beyond those.
// The main loop takes one received byte at a time and runs the periods due
// after each, so slewing, the link watchdog and the light keep time however
// fast the host sends.
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/wdt.h>

#include "firmware/board_logic.h"
#include "protocol/protocol.h"

namespace {

using zarvo_board::kLedPin;
using zarvo_board::kPanPin;
using zarvo_board::kTiltPin;

static_assert(F_CPU == zarvo_board::kCpuHz, "the firmware is built for the clock board_config.h names");
static_assert(kPanPin == PB1 && kTiltPin == PB2, "Timer1's compare outputs OC1A and OC1B are PB1 and PB2");
static_assert(kLedPin != kPanPin && kLedPin != kTiltPin && kLedPin < PB6,
              "the light needs a pin of port B of its own (PB6 and PB7 hold the crystal)");

// The UART's divisor for the protocol's rate, with the doubled rate (U2X0),
// as boards of this kind set it for their USB bridges: F_CPU / (8 * baud)
// - 1, rounded to the nearest. At 16 MHz that is 16, 2.1 % fast; at the
// normal rate it would be 8, 3.5 % slow, too far off for a reliable link.
constexpr uint32_t kUartClocksPerBit = 8;  // with U2X0; 16 without
constexpr uint32_t kUartBaud = zarvo_protocol::kBaudRate;
constexpr uint16_t kUbrr = uint16_t((F_CPU + kUartClocksPerBit * kUartBaud / 2) / (kUartClocksPerBit * kUartBaud) - 1);
constexpr uint32_t kUartActualBaud = F_CPU / (kUartClocksPerBit * (kUbrr + 1UL));
static_assert(kUbrr <= 4095, "UBRR0 has 12 bits");
// At most 2.5 % off (compared in thousandths of the rate): a board at
// another clock, or a faster protocol rate, fails here rather than on the
// line.
static_assert((kUartActualBaud > kUartBaud ? kUartActualBaud - kUartBaud : kUartBaud - kUartActualBaud) * 1000 <=
                  25 * kUartBaud,
              "the UART cannot make the protocol's baud rate from this clock within 2.5 %");

// Received bytes wait here for the main loop. A reply takes under 1 ms to
// send and the host sends nothing while it waits for it, so 64 bytes are
// far more than a well-behaved host needs. A host that sends faster than the
// replies can leave (short commands streamed without waiting, answered with
// longer replies) fills it, and the bytes that find it full are lost.
constexpr uint8_t kRxSize = 64;
static_assert((kRxSize & (kRxSize - 1)) == 0, "the receive queue size is a power of two");
volatile uint8_t rx_queue[kRxSize];
volatile uint8_t rx_head = 0;  // written by the interrupt
volatile uint8_t rx_tail = 0;  // written by the main loop

volatile uint8_t periods_elapsed = 0;

zarvo_board::Board board;

void uartPut(char c)
{
    while (!(UCSR0A & (1 << UDRE0))) {}
    UDR0 = uint8_t(c);
}

void uartWrite(const char* text, uint8_t length)
{
    for (uint8_t i = 0; i < length; ++i)
        uartPut(text[i]);
}

bool rxPop(char* c)
{
    const uint8_t tail = rx_tail;
    if (tail == rx_head)
        return false;
    *c = char(rx_queue[tail]);
    rx_tail = uint8_t((tail + 1) & (kRxSize - 1));
    return true;
}

// In fast PWM a pin is high for OCR1x + 1 timer clocks.
uint16_t compareFor(uint16_t pulse_ticks) { return uint16_t(pulse_ticks - 1); }

void writeOutputs()
{
    // Both are buffered by the timer and take effect at the next period.
    OCR1A = compareFor(board.panPulseTicks());
    OCR1B = compareFor(board.tiltPulseTicks());
    if (board.ledLit())
        PORTB |= (1 << kLedPin);
    else
        PORTB &= uint8_t(~(1 << kLedPin));
}

void runDuePeriods()
{
    cli();
    uint8_t periods = periods_elapsed;
    periods_elapsed = 0;
    sei();
    if (periods == 0)
        return;
    while (periods--)
        board.period();
    writeOutputs();
}

void startServos()
{
    // Safe start: the compare registers get the start pulse while the timer
    // is stopped in normal mode, where they are written through at once; only
    // then is the PWM mode set, the timer started and the pins made outputs.
    // The first pulse on each pin is already the start angle's.
    TCCR1B = 0;
    TCCR1A = 0;
    ICR1 = zarvo_board::kPeriodTicks - 1;
    OCR1A = compareFor(board.panPulseTicks());
    OCR1B = compareFor(board.tiltPulseTicks());
    TCNT1 = 0;
    TCCR1A = (1 << COM1A1) | (1 << COM1B1) | (1 << WGM11);
    TCCR1B = (1 << WGM13) | (1 << WGM12) | (1 << CS11);
    TIFR1 = (1 << TOV1);
    TIMSK1 = (1 << TOIE1);
    DDRB |= (1 << kPanPin) | (1 << kTiltPin);
}

void startSerial()
{
    UBRR0 = kUbrr;
    UCSR0A = (1 << U2X0);
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);  // 8N1
    UCSR0B = (1 << RXEN0) | (1 << TXEN0) | (1 << RXCIE0);
}

}  // namespace

ISR(USART_RX_vect)
{
    const uint8_t status = UCSR0A;
    const uint8_t c = UDR0;
    if (status & (1 << FE0))
        return;  // a broken byte, not data
    const uint8_t head = rx_head;
    const uint8_t next = uint8_t((head + 1) & (kRxSize - 1));
    if (next == rx_tail)
        return;  // queue full: the byte is lost, the frame reader resynchronises at the next '<'
    rx_queue[head] = c;
    rx_head = next;
}

ISR(TIMER1_OVF_vect) { ++periods_elapsed; }

int main()
{
    // This firmware does not use the hardware watchdog; make sure a reset by
    // it (or a bootloader that left it running) does not repeat.
    MCUSR = 0;
    wdt_disable();

    PORTB &= uint8_t(~(1 << kLedPin));
    DDRB |= (1 << kLedPin);
    startServos();
    startSerial();
    sei();

    uartPut(zarvo_protocol::kStartMarker);
    uartWrite(zarvo_protocol::kReadyPhrase, sizeof(zarvo_protocol::kReadyPhrase) - 1);
    uartPut(zarvo_protocol::kEndMarker);

    for (;;) {
        // One byte, then the periods due. Draining the queue first would
        // starve the periods for as long as bytes keep coming: with the host
        // streaming, each reply takes long enough to send for more bytes to
        // arrive, and the queue never empties. So a period waits at most
        // for one byte and its reply, under 1 ms.
        char c;
        if (rxPop(&c) && board.receive(c))
            uartWrite(board.reply(), board.replyLength());
        runDuePeriods();
    }
}
