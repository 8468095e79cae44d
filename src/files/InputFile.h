// SPDX-License-Identifier: Apache-2.0
// How the program opens every file it reads: as what the file is. A path that
// names a FIFO, a device, a socket or a directory is refused at once, before
// anything is read from it and without waiting for a writer (a FIFO opened for
// reading would otherwise block until one comes); and every read is bounded,
// so that a file far larger than anything the program reads costs no more
// than the bound.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace qim {

// What a file of this mode is, for messages: "a FIFO", "a directory",
// "a character device", "a block device", "a socket", "a symbolic link",
// "a regular file".
std::string fileKindText(mode_t mode);

// Opens path for reading without blocking (O_NONBLOCK, cleared again once
// the file is known to be regular) and not inherited by child processes
// (O_CLOEXEC), and checks with fstat that it is a regular file. Returns the
// descriptor, or -1 with error set: "cannot open PATH: <reason>", or
// "PATH is not a regular file (a FIFO)". info (optional) receives the
// file's fstat.
[[nodiscard]] int openInputFile(const std::string& path, std::string& error, struct stat* info = nullptr);

// True when path opens as a regular file (openInputFile, then closed); for a
// command that must refuse its input before it does anything else.
[[nodiscard]] bool checkInputFile(const std::string& path, std::string& error);

// Reads the whole regular file at path, at most maxBytes. False with error
// set when it cannot be opened, is not a regular file, cannot be read, or
// holds more than maxBytes (also when it grows past them while it is read);
// `what` names the kind of file in that last message ("a settings file").
[[nodiscard]] bool readBoundedFile(const std::string& path, std::size_t maxBytes, const char* what, std::string& bytes,
                     std::string& error);

// The largest settings file read (the installation settings, the export
// settings): a few dozen lines of key=value.
constexpr std::size_t kMaxSettingsFileBytes = 1u << 20;

}  // namespace qim
