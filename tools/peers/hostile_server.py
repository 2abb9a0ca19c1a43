#!/usr/bin/env python3
"""A WebSocket server on raw sockets that misbehaves on purpose, for the
game's link tests.

    hostile_server.py SCENARIO [with_system]

Listens on 127.0.0.1 with a port the system picks, prints that port as its
first line on standard output, then plays SCENARIO on every connection until
it is ended (the tests end it by process id). Every loop is bounded in bytes
and time, and it only ever talks to loopback.
"""

import base64
import functools
import hashlib
import json
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HOLD_SECONDS = 60          # how long a connection is kept when the scenario is done
FLOOD_LIMIT = 16 << 20     # bytes a flood sends at most
# How long the streams below run at most: each is bounded by its count too,
# and a client that goes ends it. Only a client that hangs meets this bound;
# a busy machine can take minutes to read the lists a test waits for.
STREAM_SECONDS = 300
BIG_MESSAGES = 400         # "big_fast": 4 MiB messages sent at most
SHIP_MESSAGES = 100        # "ship_flood": snapshots sent at most
SHIPS_PER_MESSAGE = 90000  # new ship ids in each
SHIP_EVERY = 0.1           # s between snapshots
DIVE_SNAPSHOT_EVERY = 0.5  # "dive_mine": s between snapshots
PING_LIMIT = 256 << 20     # "ping_stop": bytes of pings sent at most
EVENT_MESSAGES = 600       # "event_flood": events sent at most
EVENT_BYTES = 4194304 - 256  # the size of the text each carries (a frame holds 4 MiB)
CUES_PER_BURST = 1000      # tiny sound-cue events sent together between them
DENSE_MESSAGES = 24        # "dense": coverage lists sent at most
EMPTY_MESSAGES = 40        # "*_empty": lists of empty objects sent at most
ROSTER_EVENTS = 256        # "roster_huge": one per racer id
LONG_HIT_BYTES = 20000     # "npc_hit_long": the text of each hit
LONG_HIT_EVERY = 5         # s between them
LONG_TEXT_EVERY = 2        # "long_texts": s between bursts
PROP_AFTER = 8             # "props_large_model": s from the welcome to the prop
PROP_EVERY = 5             # s between its lists
WELCOME = b'{"t":"welcome","system":"sys-hostile"}'
# "manifest_at_bounds" welcomes with a system whose lists are all at their
# bound instead.
# With "with_system" after the scenario, the welcome brings a small system
# (a star and a station), so that a game in it has a scene to draw what the
# scenario sends.
MANIFEST = {
    "schema": 1, "system_id": "sys-hostile", "name": "Hostile", "galactic": [26000.0, 20.0, 0.0], "seed": 7,
    "star": {"class": "K", "radius_m": 500000000, "color": [1.0, 0.85, 0.7], "temp_k": 4800},
    "stations": [{"id": "st-hostile", "name": "Hostile Station", "pos_m": [50000000000.0, 0, 0]}],
}
WELCOME_WITH_SYSTEM = json.dumps({"t": "welcome", "system": "sys-hostile", "manifest_json": json.dumps(MANIFEST)},
                                 separators=(",", ":")).encode()
welcome = WELCOME
MARKET_EVERY = 0.5         # "market_docked": s between market views


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key + GUID).digest())


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def key_of(request):
    for line in request.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            return value.strip()
    return b""


def reply_101(accept):
    return (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")


def frame(opcode, payload, fin=True):
    """A server frame (unmasked)."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 65535:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def read_client_frame(conn):
    """Skips one client frame (the hello); False when the stream ended."""
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data
    head = exact(2)
    if head is None:
        return False
    n = head[1] & 0x7F
    if n == 126:
        n = struct.unpack(">H", exact(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(8))[0]
    if head[1] & 0x80:
        n += 4
    return exact(n) is not None


def hold(conn):
    """Keeps the connection until the client ends it or time runs out."""
    conn.settimeout(HOLD_SECONDS)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def flood(conn, first, chunk):
    """Sends `first`, then `chunk` again and again until the client goes."""
    sent = 0
    try:
        conn.sendall(first)
        while sent < FLOOD_LIMIT:
            conn.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass


def upgraded(conn, request, extra=b""):
    conn.sendall(reply_101(accept_value(key_of(request))) + extra)
    read_client_frame(conn)


def welcomed(conn, request):
    """Upgraded, the hello read and a welcome sent: a client (the bot too)
    is then in a system, and what follows happens to a game in flight."""
    upgraded(conn, request)
    conn.sendall(frame(1, welcome))


def for_a_while(limit=STREAM_SECONDS):
    """True until `limit` seconds from the first call of the returned test."""
    end = time.monotonic() + limit
    return lambda: time.monotonic() < end


def ship_flood(conn):
    """Snapshots that all carry the same tick, each naming SHIPS_PER_MESSAGE
    ships never seen before: nothing ever expires by the tick."""
    going = for_a_while()
    for n in range(SHIP_MESSAGES):
        if not going():
            break
        ships = b",".join(b'{"id":"f%d-%d"}' % (n, i) for i in range(SHIPS_PER_MESSAGE))
        conn.sendall(frame(1, b'{"t":"snapshot","tick":7,"ships":[' + ships + b"]}"))
        time.sleep(SHIP_EVERY)


def big_fast(conn):
    """Messages of the largest size a frame may have, as fast as the socket
    takes them; each is a JSON array of two million numbers, slow to read."""
    head = b'{"t":"pad","pad":[0'
    tail = b']}'
    message = frame(1, head + b",0" * ((4194304 - len(head) - len(tail)) // 2) + tail)
    going = for_a_while()
    for _ in range(BIG_MESSAGES):
        if not going():
            break
        conn.sendall(message)


def event_flood(conn):
    """Events a client keeps for later (race events and machine-site states
    with a text of nearly 4 MiB each, bursts of tiny events that each queue
    a sound cue), as fast as the socket takes them."""
    big = "e" * EVENT_BYTES
    kinds = [
        {"t": "event", "kind": "race_flood", "data_json": big},
        {"t": "event", "kind": "site_state",
         "data_json": json.dumps({"site": big, "kind": "forge", "state": "rebuilding", "gen": 1})},
    ]
    messages = [frame(1, json.dumps(k, separators=(",", ":")).encode()) for k in kinds]
    messages.append(frame(1, b'{"t":"event","kind":"attacked"}') * CUES_PER_BURST)
    going = for_a_while()
    for n in range(EVENT_MESSAGES):
        if not going():
            break
        conn.sendall(messages[n % len(messages)])


def dense_message(n):
    """A coverage list of nearly 4 MiB: as many bodies as fit, each with two
    one-digit cells (the list costliest to read for its size). The first
    cell of every body is `n`, so every message differs."""
    body = '{"body":"p%d","cells":[' + "%d" % (n % 10) + ',7]}'
    one = len(json.dumps(body % 99999)) - 1
    count = (4194304 - 256) // one
    data = '{"bodies":[' + ",".join(body % b for b in range(count)) + "]}"
    text = json.dumps({"t": "coverage", "data_json": data}, separators=(",", ":"))
    return frame(1, text.encode())


def dense(conn):
    """Coverage lists of nearly 4 MiB each, dense with cells, as fast as the
    socket takes them. The list is made once: the others differ from it
    only in the first cell's digit, set in place (a busy machine would
    otherwise spend its time making lists, not reading them)."""
    first = dense_message(0)
    assert first.count(b"[0,7]") == first.count(b'\\"cells\\":')
    going = for_a_while()
    for n in range(DENSE_MESSAGES):
        if not going():
            break
        conn.sendall(first.replace(b"[0,7]", b"[%d,7]" % (n % 10)))


def empty_objects(message, head, tail):
    """A message of nearly 4 MiB whose data text is a list of empty objects
    (about 1.4 million of them) between `head` and `tail`; `message` makes
    the message of a data text."""
    count = (4194304 - 256 - len(head) - len(tail)) // 3
    data = head + "{}," * (count - 1) + "{}" + tail
    return frame(1, json.dumps(message(data), separators=(",", ":")).encode())


def send_empty(message, head, tail):
    """The same list again and again, as fast as the socket takes it."""
    def send(conn):
        sent = empty_objects(message, head, tail)
        going = for_a_while()
        for _ in range(EMPTY_MESSAGES):
            if not going():
                break
            conn.sendall(sent)
    return send


def market_docked(conn):
    """Docked at the station (the welcome says so), then market views of
    nearly 4 MiB whose lot lists hold about 1.4 million empty lots, one every
    MARKET_EVERY seconds, each a new view to read."""
    sent = empty_objects(lambda d: {"t": "market", "data_json": d},
                         '{"station":"Hostile Station","credits":1,"cargo_used":0,"cargo_cap":40,"lots":[', "]}")
    going = for_a_while()
    for _ in range(EMPTY_MESSAGES):
        if not going():
            break
        conn.sendall(sent)
        time.sleep(MARKET_EVERY)


def docked(message):
    """The welcome `message` docked at the manifest's station."""
    w = json.loads(message)
    w["docked"] = True
    w["dock_place"] = json.dumps({"place_id": "st-hostile", "name": "Hostile Station", "kind": "station",
                                  "house": "Hostile"}, separators=(",", ":"))
    return json.dumps(w, separators=(",", ":")).encode()


def client_text_frames(conn, limit):
    """The client's text frames (unmasked) until `limit` seconds pass or the
    stream ends."""
    conn.settimeout(0.2)
    end = time.monotonic() + limit
    data = b""
    while time.monotonic() < end:
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            return
        if not chunk:
            return
        data += chunk
        while len(data) >= 2:
            n = data[1] & 0x7F
            at = 2
            if n == 126:
                if len(data) < 4:
                    break
                n = struct.unpack(">H", data[2:4])[0]
                at = 4
            elif n == 127:
                if len(data) < 10:
                    break
                n = struct.unpack(">Q", data[2:10])[0]
                at = 10
            mask = data[at:at + 4] if data[1] & 0x80 else b"\0\0\0\0"
            at += 4 if data[1] & 0x80 else 0
            if len(data) < at + n:
                break
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(data[at:at + n]))
            data = data[at + n:]
            yield payload
    conn.settimeout(None)


def roster_huge(conn):
    """Once the client asks to race (or after a few seconds, for a game that
    does not), a roster naming a player of nearly 4 MiB for every racer id,
    then the race's result."""
    for payload in client_text_frames(conn, 5):
        if b'"race_join"' in payload:
            break
    conn.settimeout(None)
    name = "r" * (4194304 - 256)
    for rid in range(ROSTER_EVENTS):
        data = json.dumps({"rid": rid, "player": name})
        event = {"t": "event", "kind": "race_roster", "data_json": data}
        conn.sendall(frame(1, json.dumps(event, separators=(",", ":")).encode()))
    conn.sendall(frame(1, b'{"t":"event","kind":"race_result","data_json":"done"}'))


def npc_hit_long(conn):
    """A hit whose text is 20,000 bytes, every few seconds."""
    message = frame(1, json.dumps({"t": "event", "kind": "npc_hit", "data_json": "h" * LONG_HIT_BYTES}).encode())
    going = for_a_while()
    while going():
        conn.sendall(message)
        time.sleep(LONG_HIT_EVERY)


def long_texts(conn):
    """Toast, event and announcement texts of nearly 4 MiB: five toasts (a
    hit, an event of unknown kind, a refused action, a probe's report, a
    registry's) and an announcement, in bursts."""
    big = "t" * (4194304 - 256)
    messages = [
        {"t": "event", "kind": "npc_hit", "data_json": big},
        {"t": "event", "kind": big},
        {"t": "verdict", "action": "buy", "ok": False, "msg": big},
        {"t": "event", "kind": "probe_event", "data_json": json.dumps({"what": "lost", "text": big})},
        {"t": "event", "kind": "system_renamed", "data_json": json.dumps({"name": big})},
        {"t": "event", "kind": "announce", "data_json": json.dumps({"text": big})},
    ]
    burst = b"".join(frame(1, json.dumps(m, separators=(",", ":")).encode()) for m in messages)
    going = for_a_while()
    while going():
        conn.sendall(burst)
        time.sleep(LONG_TEXT_EVERY)


@functools.lru_cache(maxsize=None)
def props_message(count):
    """One props list naming `count` distinct models that have no file."""
    props = [{"id": "p%d" % i, "model": "gone%d" % i, "rot_q": [0, 0, 0, 1], "scale": 1} for i in range(count)]
    data = json.dumps({"props": props}, separators=(",", ":"))
    return frame(1, json.dumps({"t": "props", "data_json": data}, separators=(",", ":")).encode())


def props_models(count):
    return lambda conn: conn.sendall(props_message(count))


def props_large_model(conn):
    """One prop naming "large_model", a large file the test puts among the
    game's models, once a game has flown a few seconds in the system: 400 m
    ahead of where a game in the small system starts (2500 m in front of its
    station), ten times its size. The same list comes again every few
    seconds for a while, which keeps the link up."""
    time.sleep(PROP_AFTER)
    prop = {"id": "p-large", "model": "large_model", "pos_m": [50000000000.0, 300.0, 2100.0],
            "rot_q": [0, 0, 0, 1], "scale": 10, "parent_planet": 0}
    data = json.dumps({"props": [prop]}, separators=(",", ":"))
    message = frame(1, json.dumps({"t": "props", "data_json": data}, separators=(",", ":")).encode())
    going = for_a_while(STREAM_SECONDS + 30)
    while going():
        conn.sendall(message)
        time.sleep(PROP_EVERY)


@functools.lru_cache(maxsize=None)
def manifest_at_bounds():
    """A system whose every list holds as many entries as a manifest may
    (4,096 planets, each with a moon, belts, stations, facilities, machine
    sites, pads and gates), in a welcome of nearly the 4 MiB a frame holds."""
    n = 4096
    def at(i, scale):
        return [round(((i * 7919) % 2001 - 1000) * scale, 1), round(((i * 104729) % 201 - 100) * scale, 1),
                round(((i * 1299709) % 2001 - 1000) * scale, 1)]
    kinds = ["rock", "ice", "gas"]
    doc = {
        "schema": 1, "system_id": "sys-hostile", "name": "Hostile", "galactic": [26000.0, 20.0, 0.0], "seed": 7,
        "star": {"class": "G", "radius_m": 700000000, "color": [1.0, 0.9, 0.8], "temp_k": 5800},
        "planets": [{"name": "P%d" % i, "type": kinds[i % 3], "orbit_m": 2e10 + i * 3e8, "phase_rad": i * 0.7 % 6.28,
                     "period_s": 1e6 + i, "radius_m": 2e6 + i % 50 * 1e5, "rings": i % 4 == 0, "terrain_seed": i + 1,
                     "atmo_density": i % 2, "moons": [{"name": "M%d" % i, "orbit_m": 9e6, "radius_m": 5e5,
                                                       "terrain_seed": i + 7, "period_s": 9e4}]}
                    for i in range(n)],
        "belts": [{"orbit_m": 3e12 + i * 1e9, "width_m": 1e9, "seed": i, "count": 400} for i in range(n)],
        "stations": [{"id": "s%d" % i, "name": "S%d" % i, "pos_m": at(i, 2e5)} for i in range(n)],
        "facilities": [{"id": "f%d" % i, "name": "F%d" % i, "kind": "mine", "pos_m": at(i + 1, 2e5),
                        "sealed": i % 2 == 0} for i in range(n)],
        "machine_sites": [{"id": "m%d" % i, "kind": ["depot", "foundry", "stronghold", "mast"][i % 4],
                           "tier": 1 + i % 3, "pos_m": at(i + 2, 2e5), "state": ["", "rebuilding", "destroyed"][i % 3]}
                          for i in range(n)],
        "pads": [{"id": "d%d" % i, "name": "D%d" % i, "planet": i % 64, "lat_rad": i % 31 * 0.1 - 1.5,
                  "lon_rad": i % 17 * 0.3, "radius_m": 60} for i in range(n)],
        "gates": [{"to_system": "g%d" % i, "to_name": "G%d" % i, "pos_m": at(i + 3, 2e5)} for i in range(n)],
    }
    manifest = json.dumps(doc, separators=(",", ":"))
    return json.dumps({"t": "welcome", "system": "sys-hostile", "manifest_json": manifest},
                      separators=(",", ":")).encode()


# A mine's dive offered at once, with as many machines as an offer may have.
DIVE_MINE = json.dumps({"t": "dive", "data_json": json.dumps(
    {"facility_id": "fa-deep", "name": "Deep Shaft", "kind": "mine", "seed": 6, "roster": 1024},
    separators=(",", ":"))}, separators=(",", ":")).encode()


def dive_mine(conn):
    """A mine's dive offered unasked; then an empty snapshot every half
    second for a while, as a server in play sends them: the link stays up
    while the game reads the level, which on a busy machine takes longer
    than the 15 s of silence that end a link."""
    conn.sendall(frame(1, DIVE_MINE))
    going = for_a_while()
    tick = 1
    while going():
        conn.sendall(frame(1, b'{"t":"snapshot","tick":%d,"ships":[]}' % tick))
        tick += 1
        time.sleep(DIVE_SNAPSHOT_EVERY)


def ping_stop(conn):
    """Pings without end and never a byte read: the client's pongs back up."""
    batch = frame(9, b"p" * 125) * 512
    going = for_a_while()
    sent = 0
    while sent < PING_LIMIT and going():
        conn.sendall(batch)
        sent += len(batch)
    time.sleep(HOLD_SECONDS)  # still never reading


# Scenarios played on a client in flight (upgraded, hello read, welcomed);
# the connection is then held as the others are.
IN_FLIGHT = {
    "ship_flood": ship_flood,
    "big_fast": big_fast,
    "event_flood": event_flood,
    "dense": dense,
    "ping_stop": ping_stop,
    # Lists of empty objects: probes in flight, names on the ground, props.
    "probes_empty": send_empty(lambda d: {"t": "event", "kind": "probes", "data_json": d},
                               '{"aboard":1,"probes":[', "]}"),
    "ground_empty": send_empty(lambda d: {"t": "ground", "data_json": d}, '{"names":[', "]}"),
    "props_empty": send_empty(lambda d: {"t": "props", "data_json": d}, '{"props":[', "]}"),
    "roster_huge": roster_huge,
    "npc_hit_long": npc_hit_long,
    "long_texts": long_texts,
    "props_models_20k": props_models(20000),
    "props_models_50k": props_models(50000),
    # Docked (welcomed so), with market views of 1.4 million lots.
    "market_docked": market_docked,
    "props_large_model": props_large_model,
    # A mine's dive, offered unasked.
    "dive_mine": dive_mine,
    # Not a byte more (what the client sends is read and dropped, its pings
    # never answered).
    "silent_after_upgrade": lambda conn: None,
    # The first two of a 16-bit length frame's four header bytes.
    "header_only": lambda conn: conn.sendall(bytes([0x81, 126])),
    "length_2_63": lambda conn: conn.sendall(bytes([0x81, 127]) + struct.pack(">Q", 1 << 63)),
    # 1005 only ever stands for "no code" on the receiving side.
    "bad_close_code": lambda conn: conn.sendall(frame(8, struct.pack(">H", 1005))),
}

# Scenarios of IN_FLIGHT played on a client welcomed docked.
DOCKED = {"market_docked"}


# What the scenarios that send the largest fixed messages make beforehand.
PREPARED = {
    "manifest_at_bounds": manifest_at_bounds,
    "props_models_20k": lambda: props_message(20000),
    "props_models_50k": lambda: props_message(50000),
}


def play(name, conn, request):
    if name == "refuse_403":
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
    elif name == "wrong_accept":
        conn.sendall(reply_101(accept_value(b"dGhlIHNhbXBsZSBub25jZQ==")))
    elif name == "huge_header":
        pad = b"X-Pad: " + b"a" * 90 + b"\r\n"
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\n" + pad * 180)
    elif name == "silent":
        pass
    elif name == "frame_in_reply":
        conn.sendall(reply_101(accept_value(key_of(request))) + frame(1, b'{"t":"in_reply"}'))
    elif name == "oversized_flood":
        upgraded(conn, request)
        flood(conn, bytes([0x81, 127]) + struct.pack(">Q", 4194305), b"\0" * 65536)
    elif name == "fragment_flood":
        upgraded(conn, request)
        part = b"x" * 65536
        flood(conn, frame(1, part, fin=False), frame(0, part, fin=False))
    elif name == "bad_utf8":
        upgraded(conn, request, frame(1, b'\xff\xfe{"t":\xc3('))
    elif name == "close_code":
        upgraded(conn, request, frame(8, struct.pack(">H", 1000) + b"bye"))
    elif name == "close_no_code":
        upgraded(conn, request, frame(8, b""))
    elif name == "drip":
        upgraded(conn, request)
        for b in frame(1, b'{"t":"drip"}'):
            conn.sendall(bytes([b]))
            time.sleep(0.02)
    elif name == "manifest_at_bounds":
        upgraded(conn, request)
        conn.sendall(frame(1, manifest_at_bounds()))
    elif name in IN_FLIGHT:
        if name in DOCKED:
            upgraded(conn, request)
            conn.sendall(frame(1, docked(welcome)))
        else:
            welcomed(conn, request)
        IN_FLIGHT[name](conn)
    elif name == "reset":
        upgraded(conn, request)
        conn.sendall(frame(1, b"x" * 100)[:40])
        time.sleep(0.05)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        return
    else:
        print("unknown scenario", name, file=sys.stderr)
        return
    hold(conn)


def serve(name, conn):
    with conn:
        try:
            request = read_request(conn)
            play(name, conn, request)
        except OSError:
            pass


def main():
    global welcome
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["with_system"]):
        print(__doc__, file=sys.stderr)
        return 2
    name = sys.argv[1]
    if sys.argv[2:] == ["with_system"]:
        welcome = WELCOME_WITH_SYSTEM
    # The largest messages are made once, before the port is named: a busy
    # machine takes seconds to make them, which every client would otherwise
    # wait for (its handshake's or its silence's limit may run out first).
    if name in PREPARED:
        PREPARED[name]()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(name, conn), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
