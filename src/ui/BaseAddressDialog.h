// SPDX-License-Identifier: Apache-2.0
// The question both windows ask when the image chosen is a raw binary: at
// which address its first byte belongs (a raw binary says nothing about
// it). Tests answer it instead of a person through the interceptor.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/ImageFormat.h"

class QWidget;

namespace qim {

// The address typed (decimal, or hex after 0x; 0 to FFFFFFFFH); nothing when
// the operator cancelled. A text that is no such number is said so, and the
// question is asked again.
[[nodiscard]] std::optional<uint64_t> askBinaryBase(QWidget* parent, const QString& fileName);

// Answers askBinaryBase instead of the dialog: the text the operator would
// type, or nothing for Cancel.
using BaseAddressInterceptor = std::function<std::optional<QString>(const QString& fileName)>;
void setBaseAddressInterceptor(BaseAddressInterceptor interceptor);

// How a window reads the image at path: a raw binary at the base the
// operator gives (asked only for a raw binary, by the file's content), any
// other format as it places itself. Nothing when the operator cancelled, or
// the file's format could not be told (it is then read as usual and its
// reading reports the problem).
[[nodiscard]] std::optional<ImageReadOptions> imageReadOptionsFor(QWidget* parent, const std::string& path);

}  // namespace qim
