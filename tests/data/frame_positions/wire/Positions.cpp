// SPDX-License-Identifier: Apache-2.0
// wire/ may place bytes by number (never built).
void sample() { buffer_[67] = 0; }
