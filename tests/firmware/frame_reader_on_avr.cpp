// Built with avr-g++ for the board's chip on every build (firmware/
// CMakeLists.txt): the host's frame reader has to stay code the firmware can
// share, with no allocation, exceptions or standard library containers.
#include "frame_reader.h"

namespace {
zarvo_protocol::FrameReader<48> reader(zarvo_protocol::InnerStart::kRestarts);
}

uint8_t frame_reader_on_avr(char c)
{
    return static_cast<uint8_t>(reader.push(c)) + reader.length() + uint8_t(reader.text()[0]);
}
