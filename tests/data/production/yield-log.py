#!/usr/bin/env python3
# Writes yield-log.jsonl, the production log the yield report's tests count
# by hand: 15 automatic-sequence units over the clock hours 08, 09 and 11 of
# 2026-12-15 (10 has none), two single steps, two stations that both use
# /dev/hidraw0, two file digests and one record without a digest, every
# failure kind once, a torn line in the middle (7) and at the end (21), an
# empty line (6) and a line whose check is right but whose record is not (10).
# Run it from this folder; the output is committed, so this runs only when the
# fixture changes.
import json
import zlib

A = "0123456789abcdef0123456789abcdef"
B = "fedcba9876543210fedcba9876543210"
HOSTILE = "<img src=x onerror=alert(1)>.hex"


def record(time, host, md5, name, action, result, failure=None):
    steps_asked = ["blank", "erase", "program", "verify"] if action == "sequence" else ["verify"]
    return {
        "format": 1, "time": "2026-12-15T" + time + "Z", "host": host, "front": "cli",
        "programmer": "/dev/hidraw0", "firmware": "3.7", "model": "QIM32F030",
        "file": {"name": name, "kind": "production", "md5": md5, "key": 42},
        "action": action, "steps_asked": steps_asked, "steps": [],
        "result": result, "failure": failure, "success_total": None, "failure_total": None,
        "checksum": "1A2B", "user_code": None, "serial": None, "duration_ms": 1500,
    }


def checked(obj):
    text = json.dumps(obj, separators=(",", ":"), ensure_ascii=False)[:-1]
    return text + ',"crc32":"%08x"}' % (zlib.crc32(text.encode()) & 0xFFFFFFFF)


S1, S2 = "station-1", "station-2"
lines = [
    checked(record("08:05:00.000", S1, A, "lot7.qim", "sequence", "pass")),                  # 1
    checked(record("08:10:00.000", S1, A, "lot7.qim", "sequence", "fail", "blank_check")),   # 2
    checked(record("08:15:00.000", S2, A, "lot7.qim", "sequence", "pass")),                  # 3
    checked(record("08:20:00.000", S2, A, "lot7.qim", "sequence", "fail", "erase")),         # 4
    checked(record("08:40:00.000", S1, A, "lot7.qim", "step", "pass")),                      # 5
    "",                                                                                      # 6
    checked(record("08:50:00.000", S1, A, "lot7.qim", "sequence", "pass"))[:120],            # 7 torn
    checked(record("09:00:00.000", S1, A, "lot7.qim", "sequence", "pass")),                  # 8
    checked(record("09:05:00.000", S1, A, "lot7.qim", "sequence", "fail", "program")),       # 9
    checked(record("09:10:00.000", S1, A, "lot7.qim", "sequence", "maybe")),                 # 10 bad record
    checked(record("09:30:00.000", S2, B, "lot8.qim", "sequence", "fail", "verify")),        # 11
    checked(record("09:35:00.000", S2, B, "lot8.qim", "sequence", "pass")),                  # 12
    checked(record("09:40:00.000", S2, B, "lot8.qim", "step", "fail", "verify")),            # 13
    checked(record("09:50:00.000", S2, None, "app.hex", "sequence", "fail", "no_chip")),     # 14
    checked(record("11:02:00.000", S1, B, "lot8.qim", "sequence", "fail", "wrong_model")),   # 15
    checked(record("11:10:00.000", S1, B, "lot8.qim", "sequence", "fail", "link_lost")),     # 16
    checked(record("11:20:00.000", S1, B, "lot8.qim", "sequence", "fail", "no_answer")),     # 17
    checked(record("11:30:00.000", S1, B, HOSTILE, "sequence", "pass")),                     # 18
    checked(record("11:45:00.000", S2, A, "lot7.qim", "sequence", "pass")),                  # 19
    checked(record("08:59:59.999", S2, A, "lot7.qim", "sequence", "pass")),                  # 20
]
torn_end = checked(record("11:50:00.000", S2, A, "lot7.qim", "sequence", "pass"))[:90]     # 21 torn

with open("yield-log.jsonl", "w", encoding="utf-8", newline="\n") as out:
    out.write("\n".join(lines) + "\n" + torn_end)
