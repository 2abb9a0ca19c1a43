#!/usr/bin/env python3
"""A game server for tests: plays a scripted session on every connection and
records everything the game sends. Runs on Debian's python3-websockets 10.4
(its asyncio server).

    game_server.py SCENARIO RECORD

SCENARIO is a JSON file, or the name of a scenario built in below (BUILT_IN).
The server listens on the scenario's "host" (127.0.0.1 when absent; "::1"
for IPv6 loopback) on a port the system picks, prints that port
as the first line of standard output, and then plays the scenario from its
start on every connection until it is ended (tests end it by process id).
Relative file paths, in SCENARIO and in its steps, are taken from the
repository root.

RECORD is a file to which one JSON object per line is appended, written whole
and flushed line by line, each with "conn" (1, 2, ... in order of connection)
and "at" (seconds since that connection opened):
  {"kind": "request", "path": "/ws", "headers": [[name, value], ...]}
        the upgrade request as websockets read it: it takes only a request
        line "GET <path> HTTP/1.1", and gives header values without the
        blanks around them
  {"kind": "text", "text": "..."}   a text message, whole, as received
  {"kind": "binary", "hex": "..."}  a binary message
  {"kind": "pong", "data": "..."}   the answer to a "ping" step
  {"kind": "keepalive_pong"}        the answer to one of websockets' own pings
  {"kind": "closed", "code": N}     the end of the connection, with the close
                                    code websockets saw (1005: no code, 1006:
                                    no close frame)
  {"kind": "sent", "text": "..."}   a text message of a "send", "station",
                                    "dock" or "race" step, with
                                    "record_sent": true
  {"kind": "dive_result", "data_json": "..."}
                                    the result of a dive, as a "dive" step
                                    received it (also logged as "text")
  {"kind": "udp", "len": N, "valid": b, "port": P}
                                    a datagram at the race endpoint (below),
                                    with the sender's port

A scenario is {"ping_interval": s, "ping_timeout": s, "record_sent": b,
"steps": [...]}.
ping_interval null or absent turns websockets' keepalive pings off. Steps:
  {"do": "wait_for", "t": T, "count": N}
                                    until N (1 when absent) text messages with
                                    that "t" came on this connection
  {"do": "send", "text": "..."}     one text frame holding the text as given
  {"do": "send", "json": {...}, "manifest": PATH}
                                    the object as compact JSON; with
                                    "manifest", that file's text becomes its
                                    "manifest_json" string
  {"do": "fragments", "parts": N, ...}   a "send" message cut into N
                                    fragments (websockets ends it with an
                                    empty final frame)
  {"do": "snapshots", "first_tick": 1, "count": N, "every": s, "after": T,
   "ships": [...]}                  "snapshot" messages for first_tick,
                                    first_tick + 1, ... (without end when
                                    count is absent), one every s seconds, or
                                    each after the next text message whose
                                    "t" is T. A ship is {"id", "name", "p",
                                    "v", "q", "fr", "off", "ticks": [a, b]}:
                                    p and off move by v (m/s) at 0.5 s per
                                    tick; with "ticks" it is sent only in
                                    ticks a to b. "transit" and "law", when
                                    given, go into every snapshot as they are
  {"do": "events", "kind": K, "every": s, "count": N, "data": "..."}
                                    N "event" messages of kind K, one every
                                    s seconds, the first at once; "data" is
                                    their "data_json" with "%d" replaced by
                                    1, 2, ... N; they go beside the steps
                                    after it
  {"do": "ping", "data": "..."}     a ping; waits for its pong
  {"do": "sleep", "seconds": s}
  {"do": "close", "code": 1000, "reason": "..."}
  {"do": "silence"}                 not a byte more: what the game sends is
                                    left unread, so its pings go unanswered
                                    (with keepalive pings off, nothing at all
                                    is sent); never ends
  {"do": "hold"}                    nothing more is sent, but what the game
                                    sends is read on and recorded and its
                                    pings are answered (a server that takes
                                    the hello and never answers it); never
                                    ends
  {"do": "station", "place": {...}, "views": {"market": {...}, ...},
   "refuse": {"t": "code", ...}, "unreadable_after": N}
                                    from here on, answers what a docked ship
                                    asks (see Station below); never ends
  {"do": "dive", "loadout": {...}, "offers": [...]}
                                    sends the loadout view (when given) as a
                                    "loadout" message, then answers the n-th
                                    "dive_join" with a "dive" message holding
                                    the n-th offer as "data_json" (an object
                                    as compact JSON, a string as given; none
                                    once they run out) and records every
                                    "dive_result"; never ends
  {"do": "dock", "verdict": "granted", "place": {...}}
                                    waits for the next "dock" request and
                                    answers it: "granted" (a dock verdict with
                                    the place as its data), "denied" (refused
                                    with "code", DOCK_REFUSED when absent) or
                                    "silent" (no answer at all)
  {"do": "race", ...}               waits for the next "race_join" and runs a
                                    race (see Race below); the step ends once
                                    the offer and roster are sent, the race
                                    goes on beside the steps after it
After the last step the connection is kept until the game ends it.

Race: the endpoint is a UDP socket on the server's host, port picked by the
system. The offer {"t": "race", "data_json": ...} carries udp_port, token,
rid, origin_m, rings, rocks and phase 1; then each "roster" entry goes as a
"race_roster" event. Step keys (all optional): token, rid (1), origin_m,
rings ([{"c", "n", "r"}, ...] in metres from the origin), rocks, roster
([{"rid", "player"}]), countdown (3), count_s (1.0: seconds per countdown
value), others ([{"rid", "p"}]: racers standing still), result_delay_s (0.5:
how long after the last ring the result goes, as a server that closes the
race a little after the finish).
A client datagram counts when it is 53 bytes of kind 1 with the offer's
token. Each is answered to its sender with a server state: sequence 1, 2,
...; phase 1 with countdown N, N-1, ... 1 (each held count_s seconds from the
offer), then phase 2 with countdown 0; entries: the own racer (position and
rotation echoed, rings passed, flag once all are passed), then the others.
While running, a ring is passed when the path between two positions crosses
the next ring's plane in the axis direction inside its radius. When the last
ring is passed (and result_delay_s later), the "race_result" event carries
{"rid", "player", "place": 1, "time_s"} (time since the running phase began).
"""

import asyncio
import itertools
import json
import logging
import math
import os
import struct
import sys
import time

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICK_SECONDS = 0.5
CLOSE_TIMEOUT = 2.0   # our client sends no close frame back: don't wait long for one
PONG_TIMEOUT = 10.0   # a "ping" step's wait for its pong

# The first station of tests/data/net_station.json stands still at this
# point, so absolute positions can be placed beside it too.
RELAY_STATION = [50000000000.0, 0.0, 0.0]

BUILT_IN = {
    # A welcome into the relay system, then two ships beside its station for
    # as long as the game stays: one given relative to the station ("s0"),
    # one in world metres only. The game's default spawn is 2500 m in front
    # of that station; both ships hang 300 m ahead of it.
    "station_pair": {
        "steps": [
            {"do": "wait_for", "t": "hello"},
            {"do": "send", "json": {"t": "welcome", "system": "sys-relay"},
             "manifest": "tests/data/net_station.json"},
            {"do": "snapshots", "first_tick": 1, "every": TICK_SECONDS, "ships": [
                {"id": "relay-a", "name": "Vega", "fr": "s0", "off": [-60.0, 300.0, 2200.0],
                 "p": [RELAY_STATION[0] - 60.0, 300.0, 2200.0]},
                {"id": "relay-b", "name": "Orin", "p": [RELAY_STATION[0] + 60.0, 300.0, 2200.0]},
            ]},
        ],
    },
}


def from_root(path):
    return path if os.path.isabs(path) else os.path.join(ROOT, path)


class Gone(Exception):
    """The game ended the connection while a step waited for it."""


class Session:
    """One connection: what has arrived, and the record lines it writes."""

    def __init__(self, ws, number, record, record_sent=False):
        self.record_sent = record_sent
        self.ws = ws
        self.number = number
        self.record = record
        self.opened = time.monotonic()
        self.counts = {}             # "t" of each text message -> how many came
        self.changed = asyncio.Event()
        self.gone = False
        self.inbox = asyncio.Queue()  # parsed text messages, for a station step
        self.taken = {}              # "t" -> how many messages a step has answered
        self.closers = []            # run when the connection ends

    def write(self, kind, **fields):
        line = {"conn": self.number, "at": round(time.monotonic() - self.opened, 6), "kind": kind}
        line.update(fields)
        self.record.write(json.dumps(line) + "\n")

    async def receive(self):
        try:
            async for message in self.ws:
                if isinstance(message, str):
                    self.write("text", text=message)
                    try:
                        t = json.loads(message).get("t")
                    except (ValueError, AttributeError):
                        t = None
                    if isinstance(t, str):
                        self.counts[t] = self.counts.get(t, 0) + 1
                        self.inbox.put_nowait(json.loads(message))
                else:
                    self.write("binary", hex=message.hex())
                self.changed.set()
        except websockets.ConnectionClosed:
            pass
        self.write("closed", code=self.ws.close_code)
        self.gone = True
        self.changed.set()

    async def send(self, text):
        """Sends a text message (recorded as sent when the scenario asks)."""
        await self.ws.send(text)
        if self.record_sent:
            self.write("sent", text=text)

    async def take(self, t):
        """Waits for the next message of type t that no step took yet."""
        n = self.taken.get(t, 0) + 1
        await self.until(t, n)
        self.taken[t] = n

    async def until(self, t, count):
        while self.counts.get(t, 0) < count:
            if self.gone:
                raise Gone()
            self.changed.clear()
            await self.changed.wait()


def message_text(step):
    if "text" in step:
        return step["text"]
    obj = dict(step["json"])
    if "manifest" in step:
        with open(from_root(step["manifest"]), encoding="utf-8") as f:
            obj["manifest_json"] = f.read()
    return json.dumps(obj, separators=(",", ":"))


def moved(start, v, seconds):
    return [a + b * seconds for a, b in zip(start, v)]


def snapshot(step, tick):
    ships = []
    for s in step.get("ships", []):
        span = s.get("ticks")
        if span and not span[0] <= tick <= span[1]:
            continue
        v = s.get("v", [0.0, 0.0, 0.0])
        seconds = (tick - step.get("first_tick", 1)) * TICK_SECONDS
        ship = {"id": s["id"], "name": s.get("name", ""), "p": moved(s.get("p", [0.0, 0.0, 0.0]), v, seconds),
                "v": v, "q": s.get("q", [0.0, 0.0, 0.0, 1.0])}
        if "fr" in s:
            ship["fr"] = s["fr"]
            ship["off"] = moved(s.get("off", [0.0, 0.0, 0.0]), v, seconds)
        ships.append(ship)
    msg = {"t": "snapshot", "tick": tick, "ships": ships}
    for key in ("transit", "law"):
        if key in step:
            msg[key] = step[key]
    return json.dumps(msg, separators=(",", ":"))


async def snapshots(session, step):
    first = step.get("first_tick", 1)
    count = step.get("count")
    after = step.get("after")
    seen = session.counts.get(after, 0) if after else 0
    ticks = itertools.count(first) if count is None else range(first, first + count)
    for i, tick in enumerate(ticks):
        if after:
            await session.until(after, seen + i + 1)
        elif i > 0:
            await asyncio.sleep(step.get("every", TICK_SECONDS))
        await session.ws.send(snapshot(step, tick))


async def event_stream(session, step):
    try:
        for n in range(1, step["count"] + 1):
            if n > 1:
                await asyncio.sleep(step["every"])
            data = step.get("data", "").replace("%d", str(n))
            await session.send(compact({"t": "event", "kind": step["kind"], "data_json": data}))
    except websockets.ConnectionClosed:
        pass


async def play(session, steps):
    ws = session.ws
    for step in steps:
        do = step["do"]
        if do == "wait_for":
            await session.until(step["t"], step.get("count", 1))
        elif do == "send":
            await session.send(message_text(step))
        elif do == "fragments":
            text = message_text(step)
            n = max(1, step["parts"])
            size = -(-len(text) // n)
            await ws.send([text[i:i + size] for i in range(0, len(text), size)])
        elif do == "snapshots":
            await snapshots(session, step)
        elif do == "events":
            session.closers.append(asyncio.create_task(event_stream(session, step)).cancel)
        elif do == "ping":
            data = step.get("data", "")
            waiter = await ws.ping(data)
            await asyncio.wait_for(waiter, PONG_TIMEOUT)
            session.write("pong", data=data)
        elif do == "station":
            await Station(session, step).run()
        elif do == "dive":
            await dive_offers(session, step)
        elif do == "dock":
            await dock(session, step)
        elif do == "race":
            await Race(session, step).start()
        elif do == "sleep":
            await asyncio.sleep(step["seconds"])
        elif do == "close":
            await ws.close(step.get("code", 1000), step.get("reason", ""))
        elif do == "silence":
            ws.transport.pause_reading()
            await asyncio.Event().wait()
        elif do == "hold":
            await asyncio.Event().wait()
        else:
            raise ValueError("unknown step " + do)


def compact(obj):
    return json.dumps(obj, separators=(",", ":"))


async def next_message(session):
    """The next parsed text message of the connection; Gone when it ended."""
    get = asyncio.ensure_future(session.inbox.get())
    while not get.done():
        if session.gone:
            get.cancel()
            raise Gone()
        session.changed.clear()
        await asyncio.wait([get, asyncio.ensure_future(session.changed.wait())],
                           return_when=asyncio.FIRST_COMPLETED)
    return get.result()


async def dive_offers(session, step):
    if "loadout" in step:
        await session.send(compact({"t": "loadout", "data_json": compact(step["loadout"])}))
    offers = list(step.get("offers", []))
    while True:
        m = await next_message(session)
        t = m.get("t")
        if t == "dive_join" and offers:
            offer = offers.pop(0)
            data = offer if isinstance(offer, str) else compact(offer)
            await session.send(compact({"t": "dive", "data_json": data}))
        elif t == "dive_result":
            session.write("dive_result", data_json=m.get("data_json"))


class Station:
    """A small station for a docked ship. Its views (objects given by the
    step, by message type) are sent as "<type>" messages with the view as
    "data_json" when asked for, and all of them again after each trade or
    refit request, whose effect on the views is kept simple: a buy or sell
    moves one unit, an accepted contract turns active, fit_install puts the
    option in the slot, fit_alloc sets the allocation, hull_buy, module_buy
    and module_sell are only answered. Requests named in "refuse" get a
    refused verdict with that code. A trade the market cannot make is refused
    as a real server refuses it, and changes nothing: a commodity the market
    does not list (UNKNOWN_COMMODITY), a quantity that is not a whole number
    above 0 (BAD_QUANTITY), a sale of more than the hold has
    (NOT_IN_HOLD), a purchase of more than the stock (OUT_OF_STOCK), than the
    credits pay for (NOT_ENOUGH_CREDITS) or than the hold has room for
    (HOLD_FULL). After the "unreadable_after"-th trade or refit request the
    market view sent is not JSON."""

    VIEWS = ("market", "contracts", "shipyard", "fitting", "loadout")
    CHANGES = ("buy", "sell", "contract_accept", "hull_buy", "module_buy", "module_sell",
               "fit_install", "fit_remove", "fit_alloc", "fit_recore", "fit_repair")

    def __init__(self, session, step):
        self.session = session
        self.place = step.get("place", {})
        self.views = json.loads(json.dumps(step.get("views", {})))
        self.refuse = step.get("refuse", {})
        self.unreadable_after = step.get("unreadable_after")
        self.changes = 0

    async def view(self, t, unreadable=False):
        if t in self.views:
            data = "{\"lots\": [unreadable" if unreadable else compact(self.views[t])
            await self.session.send(compact({"t": t, "data_json": data}))

    async def verdict(self, action, ok=True, code="", data=None):
        msg = {"t": "verdict", "action": action, "ok": ok}
        if code:
            msg["code"] = code
            msg["msg"] = code.lower().replace("_", " ")
        if data is not None:
            msg["data_json"] = compact(data)
        await self.session.send(compact(msg))

    def refusal(self, m):
        """The code of a buy or sell the market cannot make, or None."""
        t = m["t"]
        if t not in ("buy", "sell"):
            return None
        market = self.views.get("market", {})
        lot = next((x for x in market.get("lots", []) if x.get("commodity") == m.get("commodity")), None)
        qty = m.get("qty", 1)
        if not isinstance(qty, int) or isinstance(qty, bool) or qty < 1:
            return "BAD_QUANTITY"
        if lot is None:
            return "UNKNOWN_COMMODITY"
        if t == "sell":
            return "NOT_IN_HOLD" if lot.get("held", 0) < qty else None
        if lot.get("stock", 0) < qty:
            return "OUT_OF_STOCK"
        if market.get("credits", 0) < qty * lot.get("buy", 0):
            return "NOT_ENOUGH_CREDITS"
        if "cargo_cap" in market and market.get("cargo_used", 0) + qty > market["cargo_cap"]:
            return "HOLD_FULL"
        return None

    def apply(self, m):
        t = m["t"]
        market = self.views.get("market", {})
        for lot in market.get("lots", []):
            if t in ("buy", "sell") and lot.get("commodity") == m.get("commodity"):
                step = m.get("qty", 1) if t == "buy" else -m.get("qty", 1)
                lot["held"] = lot.get("held", 0) + step
                lot["stock"] = lot.get("stock", 0) - step
                market["cargo_used"] = market.get("cargo_used", 0) + step
                market["credits"] = market.get("credits", 0) - step * lot.get("buy" if t == "buy" else "sell", 0)
        if t == "contract_accept":
            for c in self.views.get("contracts", {}).get("contracts", []):
                if c.get("facility") == m.get("to"):
                    c["active"] = True
        fitting = self.views.get("fitting", {})
        if t == "fit_install":
            for s in fitting.get("slots", []):
                if s.get("id") != m.get("slot"):
                    continue
                for o in s.get("options", []):
                    if o.get("id") == m.get("part"):
                        s["part_id"] = o["id"]
                        s["part_name"] = o.get("name", "")
        if t == "fit_alloc" and isinstance(m.get("alloc"), list) and len(m["alloc"]) == 3:
            fitting["alloc"] = dict(zip(("drive", "shield", "weapon"), m["alloc"]))

    async def answer(self, m):
        t = m.get("t")
        if t in self.refuse:
            await self.verdict(t, ok=False, code=self.refuse[t])
        elif t == "dock":
            await self.verdict("dock", data=self.place)
        elif t == "undock":
            await self.verdict("undock")
        elif t in self.VIEWS:
            await self.view(t)
        elif t in self.CHANGES and (code := self.refusal(m)):
            await self.verdict(t, ok=False, code=code)
        elif t in self.CHANGES:
            self.apply(m)
            self.changes += 1
            await self.verdict(t)
            for v in self.VIEWS:
                await self.view(v, unreadable=v == "market" and self.changes == self.unreadable_after)
        elif t == "refuel":
            await self.verdict(t)
        elif t == "file_coverage":
            cells = m.get("cells", [])
            await self.session.send(compact({"t": "coverage_filed", "data_json": compact(
                {"body": m.get("body", ""), "cells": len(cells), "paid": 10 * len(cells)})}))
        elif t == "jump":
            await self.session.send(compact({"t": "jumped", "system": m.get("to", "")}))

    async def run(self):
        while True:
            await self.answer(await next_message(self.session))


async def dock(session, step):
    await session.take("dock")
    verdict = step.get("verdict", "granted")
    if verdict == "granted":
        await session.send(compact({"t": "verdict", "action": "dock", "ok": True,
                                    "data_json": compact(step.get("place", {}))}))
    elif verdict == "denied":
        code = step.get("code", "DOCK_REFUSED")
        await session.send(compact({"t": "verdict", "action": "dock", "ok": False, "code": code,
                                    "msg": code.lower().replace("_", " ")}))
    elif verdict != "silent":
        raise ValueError("unknown dock verdict " + verdict)


CLIENT_STATE = struct.Struct("<BIQ3f3f4f")
SERVER_HEADER = struct.Struct("<BIBIB")
RACER_ENTRY = struct.Struct("<BBB3f4f")


def sub(a, b):
    return [x - y for x, y in zip(a, b)]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


class Race(asyncio.DatagramProtocol):
    """One race for one connection (see the module text)."""

    def __init__(self, session, step):
        self.session = session
        self.token = step.get("token", 0x5EED0000CAFE0001)
        self.rid = step.get("rid", 1)
        self.origin = step.get("origin_m", [0.0, 0.0, 0.0])
        self.rings = step.get("rings", [])
        self.rocks = step.get("rocks", [])
        self.roster = step.get("roster", [])
        self.countdown = step.get("countdown", 3)
        self.count_s = step.get("count_s", 1.0)
        self.others = step.get("others", [])
        self.result_delay_s = step.get("result_delay_s", 0.5)
        self.transport = None
        self.offered = 0.0
        self.running_since = None
        self.seq = 0
        self.passed = 0
        self.previous = None
        self.result_sent = False

    async def start(self):
        await self.session.take("race_join")
        host = self.session.ws.local_address[0]
        self.transport, _ = await asyncio.get_running_loop().create_datagram_endpoint(
            lambda: self, local_addr=(host, 0))
        self.session.closers.append(self.transport.close)
        offer = {"udp_port": self.transport.get_extra_info("sockname")[1], "token": self.token, "rid": self.rid,
                 "origin_m": self.origin, "rings": self.rings, "rocks": self.rocks, "phase": 1}
        self.offered = time.monotonic()
        await self.session.send(compact({"t": "race", "data_json": compact(offer)}))
        for entry in self.roster:
            await self.event("race_roster", entry)

    async def event(self, kind, payload):
        await self.session.send(compact({"t": "event", "kind": kind, "data_json": compact(payload)}))

    async def result(self, payload):
        await asyncio.sleep(self.result_delay_s)
        if not self.session.gone:
            await self.event("race_result", payload)

    def state(self):
        """Phase and countdown now."""
        counted = int((time.monotonic() - self.offered) / self.count_s) if self.count_s > 0 else self.countdown
        if counted < self.countdown:
            return 1, self.countdown - counted
        if self.running_since is None:
            self.running_since = time.monotonic()
        return 2, 0

    def count_ring(self, pos):
        if self.previous is not None and self.passed < len(self.rings):
            ring = self.rings[self.passed]
            c, n = ring["c"], ring["n"]
            d0, d1 = dot(sub(self.previous, c), n), dot(sub(pos, c), n)
            if d0 < 0 <= d1:
                f = d0 / (d0 - d1)
                at = [p + (q - p) * f for p, q in zip(self.previous, pos)]
                if math.dist(at, c) <= ring["r"]:
                    self.passed += 1
        self.previous = pos

    def datagram_received(self, data, sender):
        valid = len(data) == CLIENT_STATE.size and data[0] == 1 and CLIENT_STATE.unpack(data)[2] == self.token
        self.session.write("udp", len=len(data), valid=valid, port=sender[1])
        if not valid or self.session.gone:
            return
        fields = CLIENT_STATE.unpack(data)
        pos, rot = list(fields[3:6]), fields[9:13]
        phase, countdown = self.state()
        if phase == 2:
            self.count_ring(pos)
        done = len(self.rings) > 0 and self.passed >= len(self.rings)
        entries = [(self.rid, min(self.passed, 255), 1 if done else 0, *pos, *rot)]
        entries += [(o["rid"], 0, 0, *o.get("p", [0.0, 0.0, 0.0]), 0.0, 0.0, 0.0, 1.0) for o in self.others]
        self.seq = (self.seq + 1) & 0xFFFFFFFF
        out = SERVER_HEADER.pack(2, self.seq, phase, countdown, len(entries))
        out += b"".join(RACER_ENTRY.pack(*e) for e in entries)
        self.transport.sendto(out, sender)
        if done and not self.result_sent:
            self.result_sent = True
            player = next((r.get("player", "") for r in self.roster if r.get("rid") == self.rid), "")
            time_s = round(time.monotonic() - self.running_since, 3)
            asyncio.ensure_future(self.result({"rid": self.rid, "player": player, "place": 1, "time_s": time_s}))


class Keepalive_Pongs(logging.Handler):
    """Records the pongs of websockets' keepalive pings, which it only logs."""

    def __init__(self, sessions):
        super().__init__(logging.DEBUG)
        self.sessions = sessions

    def emit(self, rec):
        session = self.sessions.get(getattr(rec, "websocket", None))
        if session is not None and rec.msg == "% received keepalive pong":
            session.write("keepalive_pong")


def load_scenario(name):
    if name in BUILT_IN:
        return BUILT_IN[name]
    with open(from_root(name), encoding="utf-8") as f:
        return json.load(f)


async def serve(scenario, record):
    sessions = {}
    numbers = itertools.count(1)
    logger = logging.getLogger("game_server")
    logger.propagate = False
    errors = logging.StreamHandler(sys.stderr)
    errors.setLevel(logging.WARNING)
    logger.addHandler(errors)
    if scenario.get("ping_interval") is not None:
        logger.setLevel(logging.DEBUG)  # the keepalive pongs are logged at debug level only
        logger.addHandler(Keepalive_Pongs(sessions))

    async def handler(ws):
        session = Session(ws, next(numbers), record, scenario.get("record_sent", False))
        sessions[ws] = session
        session.write("request", path=ws.path, headers=[list(h) for h in ws.request_headers.raw_items()])
        receiver = asyncio.create_task(session.receive())
        try:
            await play(session, scenario.get("steps", []))
        except (websockets.ConnectionClosed, Gone, asyncio.TimeoutError):
            pass
        await receiver
        for close in session.closers:
            close()
        del sessions[ws]

    async with websockets.serve(handler, scenario.get("host", "127.0.0.1"), 0, logger=logger,
                                ping_interval=scenario.get("ping_interval"),
                                ping_timeout=scenario.get("ping_timeout", 20),
                                close_timeout=CLOSE_TIMEOUT) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    scenario = load_scenario(sys.argv[1])
    with open(sys.argv[2], "a", encoding="utf-8", buffering=1) as record:
        asyncio.run(serve(scenario, record))
    return 0


if __name__ == "__main__":
    sys.exit(main())
