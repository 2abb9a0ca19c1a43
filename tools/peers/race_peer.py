#!/usr/bin/env python3
"""A race endpoint for tests: answers the game's state datagrams over UDP as
the game server's race side does, and records every datagram it gets.

    race_peer.py SCENARIO RECORD

The peer binds a UDP socket on the scenario's "host" (127.0.0.1 when absent)
with a port the system picks, prints that port as the first line of standard
output and answers until it is ended (tests end it by process id).

A client datagram is valid when it is 53 bytes of kind 1 carrying the
scenario's token. The k-th valid one (k = 1, 2, ...) is answered, from the
bound socket to the datagram's sender, with a server datagram:
  sequence   (seq_start + k) mod 2^32
  phase      1 (countdown) while k <= countdown, then 2 (running)
  countdown  countdown - k + 1 in the countdown phase, then 0
  entries    the sender's racer "rid": its own position and rotation echoed,
             rings passed max(0, k - countdown) (at most 255), the flag set
             once that reaches "rings"; and the racer "other_rid" at
             (10 + k, 0, 0) m with rotation (0, 0, 0, 1) and 0 rings.

Scenario keys (all optional): host, token (0), rid (1), other_rid (9),
countdown (3), rings (100), seq_start (100), and:
  "stale_after": [k, ...]   after the k-th answer, a datagram whose sequence
                            is 50 older, countdown 9999, "other_rid" at x -999
  "spoof_after": [k, ...]   after the k-th answer, from a second socket of its
                            own, a datagram 1000000 sequences ahead, countdown
                            7777, "other_rid" at x -777
  "silent": true            records but never answers
  "answers": N              answers only the first N valid datagrams (then
                            records the rest), so a client that ticks on
                            ends at exactly the N-th state

RECORD gets one JSON object per line, written whole and flushed:
  {"len": N, "hex": "...", "valid": b, "port": P}   each datagram received
"""

import json
import socket
import struct
import sys

ENTRY = struct.Struct("<BBB3f4f")
CLIENT = struct.Struct("<BIQ3f3f4f")
HEADER = struct.Struct("<BIBIB")


def server_datagram(seq, phase, countdown, entries):
    out = HEADER.pack(2, seq & 0xFFFFFFFF, phase, countdown & 0xFFFFFFFF, len(entries))
    for e in entries:
        out += ENTRY.pack(*e)
    return out


def main():
    scenario_path, record_path = sys.argv[1], sys.argv[2]
    with open(scenario_path, encoding="utf-8") as f:
        sc = json.load(f)
    host = sc.get("host", "127.0.0.1")
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    token = sc.get("token", 0)
    rid = sc.get("rid", 1)
    other = sc.get("other_rid", 9)
    countdown = sc.get("countdown", 3)
    rings = sc.get("rings", 100)
    seq_start = sc.get("seq_start", 100)
    stale_after = set(sc.get("stale_after", []))
    spoof_after = set(sc.get("spoof_after", []))
    silent = sc.get("silent", False)
    answers = sc.get("answers", 0)

    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((host, 0))
    spoofer = socket.socket(family, socket.SOCK_DGRAM)
    spoofer.bind((host, 0))
    record = open(record_path, "a", encoding="utf-8")
    print(sock.getsockname()[1], flush=True)

    k = 0
    while True:
        data, sender = sock.recvfrom(4096)
        valid = len(data) == CLIENT.size and data[0] == 1 and CLIENT.unpack(data)[2] == token
        record.write(json.dumps({"len": len(data), "hex": data.hex(), "valid": valid, "port": sender[1]}) + "\n")
        record.flush()
        if not valid or silent or (answers and k >= answers):
            continue
        k += 1
        fields = CLIENT.unpack(data)
        pos, rot = fields[3:6], fields[9:13]
        passed = min(max(0, k - countdown), 255)
        running = k > countdown
        own = (rid, passed, 1 if passed >= rings else 0, *pos, *rot)
        seq = seq_start + k
        sock.sendto(server_datagram(seq, 2 if running else 1, 0 if running else countdown - k + 1,
                                    [own, (other, 0, 0, 10.0 + k, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0)]), sender)
        if k in stale_after:
            sock.sendto(server_datagram(seq - 50, 1, 9999,
                                        [(other, 0, 0, -999.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0)]), sender)
        if k in spoof_after:
            spoofer.sendto(server_datagram(seq + 1000000, 1, 7777,
                                           [(other, 0, 0, -777.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0)]), sender)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
