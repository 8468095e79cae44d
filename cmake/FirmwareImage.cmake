# SPDX-License-Identifier: Apache-2.0
# Turns the programmer firmware image (a binary file of the source tree) into
# a generated C++ source that defines its bytes, and adds that source to
# qim_core. The generated file is rewritten only when its content changes, and
# editing the .bin re-runs the configuration.

set(QIM_FIRMWARE_BIN ${CMAKE_CURRENT_SOURCE_DIR}/src/files/firmware/programmer_firmware.bin)
set(QIM_FIRMWARE_SIZE 57824)
set(QIM_FIRMWARE_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/EmbeddedFirmwareData.cpp)

if(NOT EXISTS ${QIM_FIRMWARE_BIN})
  message(FATAL_ERROR "programmer firmware image ${QIM_FIRMWARE_BIN} is missing")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QIM_FIRMWARE_BIN})

file(SIZE ${QIM_FIRMWARE_BIN} _qim_fw_size)
if(NOT _qim_fw_size EQUAL QIM_FIRMWARE_SIZE)
  message(FATAL_ERROR
    "programmer firmware image ${QIM_FIRMWARE_BIN} has ${_qim_fw_size} bytes, expected ${QIM_FIRMWARE_SIZE}")
endif()

file(READ ${QIM_FIRMWARE_BIN} _qim_fw_hex HEX)
# 16 bytes per source line.
string(REPEAT "[0-9a-f]" 32 _qim_fw_row)
string(REGEX REPLACE "(${_qim_fw_row})" "\\1\n" _qim_fw_hex "${_qim_fw_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _qim_fw_hex "${_qim_fw_hex}")

set(_qim_fw_source "// Generated from src/files/firmware/programmer_firmware.bin; do not edit.
#include <cstddef>

namespace qim::detail {

extern const unsigned char kEmbeddedFirmwareData[];
extern const std::size_t kEmbeddedFirmwareSize;

const unsigned char kEmbeddedFirmwareData[] = {
${_qim_fw_hex}};
const std::size_t kEmbeddedFirmwareSize = sizeof kEmbeddedFirmwareData;

}  // namespace qim::detail
")

set(_qim_fw_old "")
if(EXISTS ${QIM_FIRMWARE_CPP})
  file(READ ${QIM_FIRMWARE_CPP} _qim_fw_old)
endif()
if(NOT _qim_fw_old STREQUAL _qim_fw_source)
  file(WRITE ${QIM_FIRMWARE_CPP} "${_qim_fw_source}")
endif()

target_sources(qim_core PRIVATE ${QIM_FIRMWARE_CPP})

unset(_qim_fw_size)
unset(_qim_fw_hex)
unset(_qim_fw_row)
unset(_qim_fw_source)
unset(_qim_fw_old)
