// SPDX-License-Identifier: Apache-2.0
// Lines the frame-position check must refuse outside wire/ (never built).
void sample() {
  const uint8_t n = buffer_[67];
  const uint16_t address = buffer_.word(69);
  for (int i = 0; i <= n; ++i) line += hex2(buffer_[71 + i]);
  if (frame[3] == CmdEndDownload) ++ends;
  if (report[0] != 0x3B) return;
}
