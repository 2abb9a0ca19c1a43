#!/usr/bin/env python3
"""Seeds for the targets that read server messages: messages of about a
megabyte whose lists hold only empty objects, the cheapest elements text
allows, one for each list a server fills. Made when the fuzz step runs
instead of kept in the corpus (each is a megabyte).

    seeds_empty_lists.py FOLDER

writes FOLDER/<target>/<list> for server_msgs and link_stream (the message
as its text, one line) and ws_reader (the message as one server frame).
"""

import json
import os
import struct
import sys

SIZE = 1000000  # under the megabyte a replay takes of each input

# How each list reaches the game: the message around its data text, and the
# text before and after the list in that data.
LISTS = {
    "probes": ({"t": "event", "kind": "probes"}, '{"aboard":1,"probes":[', "]}"),
    "ground_names": ({"t": "ground"}, '{"names":[', "]}"),
    "parked": ({"t": "ground"}, '{"parked":[', "]}"),
    "props": ({"t": "props"}, '{"props":[', "]}"),
    "coverage": ({"t": "coverage"}, '{"bodies":[', "]}"),
    "contracts": ({"t": "contracts"}, '{"contracts":[', "]}"),
}


def message(around, head, tail):
    count = (SIZE - 200 - len(head) - len(tail)) // 3
    data = head + ",".join(["{}"] * count) + tail
    return json.dumps(dict(around, data_json=data), separators=(",", ":")).encode()


def frame(payload):
    """A whole server text frame, none of it in the upgrade reply."""
    return bytes([0]) + bytes([0x81, 127]) + struct.pack(">Q", len(payload)) + payload


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for name, (around, head, tail) in LISTS.items():
        text = message(around, head, tail)
        for target, data in (("server_msgs", text), ("link_stream", text), ("ws_reader", frame(text))):
            folder = os.path.join(sys.argv[1], target)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
