# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the firmware's flash and RAM use and fails the build if it does not
# fit an ATmega328P with room to spare.
# cmake -DAVR_SIZE=avr-size -DMCU=atmega328p -DELF=file.elf -P size_report.cmake

# 32 KiB of flash less the 2 KiB the largest common bootloader (older Nano
# boards) keeps; 2 KiB of RAM, of which 512 bytes are left to the stack.
set(flash_budget 30720)
set(ram_budget 1536)

execute_process(COMMAND ${AVR_SIZE} -C --mcu=${MCU} ${ELF}
  OUTPUT_VARIABLE report RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "avr-size failed on ${ELF}")
endif()
message("${report}")

string(REGEX MATCH "Program: *([0-9]+) bytes" _ "${report}")
set(flash ${CMAKE_MATCH_1})
string(REGEX MATCH "Data: *([0-9]+) bytes" _ "${report}")
set(ram ${CMAKE_MATCH_1})
if(flash STREQUAL "" OR ram STREQUAL "")
  message(FATAL_ERROR "could not read the firmware size from avr-size")
endif()
message("zarvo-firmware: ${flash} bytes of flash (budget ${flash_budget}), ${ram} bytes of RAM (budget ${ram_budget})")
if(flash GREATER flash_budget OR ram GREATER ram_budget)
  file(REMOVE ${ELF})
  message(FATAL_ERROR "the firmware does not fit the ATmega328P budget")
endif()
