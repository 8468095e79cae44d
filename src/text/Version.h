// SPDX-License-Identifier: Apache-2.0
// The program's version, as both fronts show it. It comes from the build's
// project version (QIM_VERSION, "major.minor").
#pragma once

#ifndef QIM_VERSION
#error "QIM_VERSION is set by the build"
#endif

namespace qim {

inline constexpr const char* kVersion = QIM_VERSION;

}  // namespace qim
