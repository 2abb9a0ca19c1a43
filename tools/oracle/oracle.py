#!/usr/bin/env python3
"""Reference model of the galaxy and terrain numerics, written apart from the
C++ code so that the two can be compared value for value.

    python3 tools/oracle/oracle.py QUERY.json  > RESULT.json

QUERY.json is a JSON list of query objects; the result is one JSON list with
one entry per query, in the same order (README.md beside this file gives the
formats). Every computation is done in IEEE binary64 with Python floats and
the `math` functions, which come from the same glibc libm as the C++
std:: functions; integer hashing is done on Python ints masked to 64 bits.
Every formula is evaluated left to right as it is written, the way C parses
the same expression, because a different grouping can change the last bit.
"""

import functools
import json
import math
import struct
import sys

MASK64 = (1 << 64) - 1
MASK32 = (1 << 32) - 1

# Hash constants. They are procedural choices, not secrets.
PHI = 0x9E3779B97F4A7C15
PSI = 0xC2B2AE3D27D4EB4F
ZETA = 0x165667B19E3779F9
GALAXY_WORD = 0x4D696C6B79576179
PCG_MULT = 6364136223846793005


# ---------------------------------------------------------------------------
# Hashing and the random stream
# ---------------------------------------------------------------------------

def mix_fin(z):
    """The SplitMix64 finaliser (wrapping 64-bit)."""
    z &= MASK64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def splitmix64(v):
    return mix_fin((v + PHI) & MASK64)


def seed_derive(s, k):
    # One SplitMix64 output step on the state s XOR k: the same function as
    # splitmix64 of s XOR k.
    return splitmix64((s ^ k) & MASK64)


def wrap_mul(i, k):
    """i (a signed integer) times k, wrapped to an unsigned 64-bit pattern."""
    return (i * k) & MASK64


class Pcg32:
    """PCG32, XSH-RR output. A draw reads the current state, then advances."""

    def __init__(self, state, inc):
        self.state = state & MASK64
        self.inc = inc & MASK64

    def next_u32(self):
        old = self.state
        xorshifted = (((old >> 18) ^ old) >> 27) & MASK32
        rot = old >> 59
        out = ((xorshifted >> rot) | (xorshifted << ((-rot) & 31))) & MASK32
        self.state = (old * PCG_MULT + self.inc) & MASK64
        return out

    def uniform(self):
        # Top 24 bits times 2^-24: exact in a 32-bit float, so the widened
        # value is the same whichever width computed it.
        return (self.next_u32() >> 8) / 16777216.0


def to_f32(x):
    """Rounds a float to the nearest 32-bit float (ties to even), widened."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ---------------------------------------------------------------------------
# Galaxy
# ---------------------------------------------------------------------------

CLASS_NAMES = ["M", "K", "G", "F", "A", "B", "O", "WD", "NS", "BH"]
CLASS_LIMITS = [0.74, 0.86, 0.93, 0.96, 0.975, 0.979, 0.9792, 0.996, 0.9994]
CLASS_WEIGHTS = [4.5, 1.4, 1.0, 1.6, 3.5, 6.0, 7.0, 12.0, 20.0, 25.0]
HOME = (26000.0, 0.0, 0.0)
CORE_RADIUS = 60.0
UPPER_LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ"
LOWER_LETTERS = "abcdefghjklmnpqrstuvwxyz"

CORE_NAMES = [
    "Talvor Prime", "Landfall", "First Light", "Providence", "Concord", "Covenant",
    "Bastion", "Sanctuary", "Wellspring", "Cornerstone", "Keystone", "Lodestar",
    "Meridian", "Anchorage", "Fairwind", "Safe Harbour", "Godspeed", "Amity", "Accord",
    "Fellowship", "Threshold", "Gateway", "Charter", "Chancery", "Highwater",
    "Crown Reach", "Summerhold", "Evenlight", "Dayspring", "Bright Assembly", "Kiln",
    "Foundry", "Crucible", "Anvil", "Bellows", "Ingot", "Bloom", "Billet", "Slag",
    "Tallow", "Pitch", "Quarry", "Saltpan", "Ironmouth", "Blackline", "Gantry",
    "Derrick", "Trestle", "Drydock", "Slipway", "Careen", "Bulkhead", "Stanchion",
    "Cofferdam", "Windlass", "Capstan", "Halyard", "Hawser", "Grapnel", "Kedge",
    "Shackle", "Thimble", "Sledge", "Rivet", "Scaffold", "Tidewater", "Lowwater",
    "Millrace", "Sluice", "Weir", "Grindstone", "Whetstone", "Millstone", "Smeltwater",
    "Ashworks", "Cinderfall", "Longreach", "Farholt", "Stonecrop", "Coalsack",
    "The Drift", "Gallows Reach", "Ashfall", "Coldharbour", "Sunder", "Cleave",
    "Marrow", "Bitter End", "Last Light", "Deadlight", "Scuttle", "Keelhaul",
    "Dogwatch", "Nightwatch", "Barrow", "Cairn", "Lychgate", "Gloaming", "Umbra",
    "Penumbra", "Vesper", "Compline", "Sexton", "Belfry", "Wayhouse", "Halfway",
    "Milepost", "Furlong", "Farewell", "Winterlight", "Stormhold", "Redoubt",
    "Bellwether", "Foundling", "Widow's Walk", "Dead Reckoning", "Leeward",
    "Windward", "Fathom", "Sounding", "Plumbline", "Rime", "Hoarfrost", "Blight",
    "Wither", "Husk", "Ember", "Emberfall", "Nadir", "The Long Dark",
]
assert len(CORE_NAMES) == 130


def galaxy_cell_of(x, y, z):
    return (math.floor(x / 10.0), math.floor(y / 10.0), math.floor(z / 10.0))


def arm_factor(x, z, d):
    if d <= 3500.0:
        return 1.0
    theta = math.atan2(z, x)
    two_pi = 2.0 * math.pi
    spiral = math.log(d / 10000.0) / 0.22
    r = math.pi
    for k in range(4):
        phi = k * math.pi / 2.0 + spiral
        diff = math.fmod(theta - phi, two_pi)
        if diff > math.pi:
            diff -= two_pi
        elif diff < -math.pi:
            diff += two_pi
        if abs(diff) < r:
            r = abs(diff)
    return 1.0 + 0.9 * math.exp(-(r * r) / 0.2048)


def galaxy_density(x, y, z):
    d = math.sqrt(x * x + z * z)
    h = abs(y)
    if d > 50000.0:
        return 0.0
    disc = math.exp(-(d - 26000.0) / 8500.0) * math.exp(-h / 1000.0)
    bulge = 6.0 * math.exp(-d / 4500.0) * math.exp(-h / 2000.0)
    return 0.004 * (bulge + disc * arm_factor(x, z, d))


def galaxy_cell_hash(cx, cy, cz):
    # Cell coordinates hash by their unsigned 32-bit pattern.
    ux, uy, uz = cx & MASK32, cy & MASK32, cz & MASK32
    h1 = splitmix64(((ux * PHI) & MASK64) ^ GALAXY_WORD)
    h2 = splitmix64(h1 ^ ((uy * PSI) & MASK64))
    return splitmix64(h2 ^ ((uz * ZETA) & MASK64))


def star_class(uc):
    for cls, limit in enumerate(CLASS_LIMITS):
        if uc <= limit:
            return cls
    return 9


def cell_lambda(cx, cy, cz):
    dens = galaxy_density((cx + 0.5) * 10.0, (cy + 0.5) * 10.0, (cz + 0.5) * 10.0)
    return dens, dens * 1000.0


def galaxy_stars_into(cell, out):
    """Appends the stars of one cell, in index order, to out (a list of dicts)."""
    cx, cy, cz = cell
    dens, lam = cell_lambda(cx, cy, cz)
    if not (dens > 0.0) or not (lam > 0.0):
        return out
    h = galaxy_cell_hash(cx, cy, cz)
    s0 = splitmix64(h)
    inc = (2 * splitmix64((h + 1) & MASK64) + 1) & MASK64
    rng = Pcg32((s0 * PCG_MULT + inc) & MASK64, inc)

    if lam > 30.0:
        u1 = rng.uniform()
        u2 = rng.uniform()
        u1 = max(u1, 1e-9)
        g = math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)
        n = lam + math.sqrt(lam) * g
        if n < 0.0:
            return out
        count = int(n + 0.5)
    else:
        limit = math.exp(-lam)
        p = 1.0
        count = 0
        while True:
            p *= rng.uniform()
            if p <= limit:
                break
            count += 1
            if count == 201:
                break

    for i in range(count):
        ux = rng.uniform()
        uy = rng.uniform()
        uz = rng.uniform()
        uc = rng.uniform()
        out.append({
            "cell_x": cx, "cell_y": cy, "cell_z": cz,
            "index": i,
            "x": (cx + ux) * 10.0, "y": (cy + uy) * 10.0, "z": (cz + uz) * 10.0,
            "class": star_class(uc),
            "flag": 0,
            "extra": 0.0,
            "seed": splitmix64((((i + 1) * PHI) & MASK64) ^ h),
        })
    return out


def galaxy_within(centre, radius):
    n = math.ceil(radius / 10.0)
    cx, cy, cz = galaxy_cell_of(*centre)
    r2 = radius * radius
    kept = []
    for x in range(cx - n - 1, cx + n + 2):
        for y in range(cy - n - 1, cy + n + 2):
            for z in range(cz - n - 1, cz + n + 2):
                for s in galaxy_stars_into((x, y, z), []):
                    dx = s["x"] - centre[0]
                    dy = s["y"] - centre[1]
                    dz = s["z"] - centre[2]
                    if dx * dx + dy * dy + dz * dz <= r2:
                        kept.append(s)
    return kept


def galaxy_star_id(star):
    return "%s:%d,%d,%d:%d" % ("mw", star["cell_x"], star["cell_y"], star["cell_z"],
                               star["index"])


def index_letters(index):
    """Bijective base 24 with the lower-case letters: 0 a, 23 x, 24 aa."""
    n = max(index, 0) + 1
    text = ""
    while n > 0:
        n -= 1
        text = LOWER_LETTERS[n % 24] + text
        n //= 24
    return text


def catalogue_designation(star):
    cells = (star["cell_x"], star["cell_y"], star["cell_z"])
    letters = "".join(UPPER_LETTERS[(c // 10) % 24] for c in cells)
    number = (cells[0] % 10) * 100 + (cells[1] % 10) * 10 + (cells[2] % 10)
    desig = "%s-%03d%s" % (letters, number, index_letters(star["index"]))
    return "%s %s" % (desig, CLASS_NAMES[star["class"]])


def core_key(star):
    dx = star["x"] - HOME[0]
    dy = star["y"] - HOME[1]
    dz = star["z"] - HOME[2]
    return math.sqrt(dx * dx + dy * dy + dz * dz) * CLASS_WEIGHTS[star["class"]]


def core_star_less(a, b):
    ka, kb = a["key"], b["key"]
    if ka < kb:
        return True
    if kb < ka:
        return False
    # Equal (or unordered) keys: byte order of the identifiers decides.
    return galaxy_star_id(a).encode() < galaxy_star_id(b).encode()


_core_cache = None


def galaxy_core():
    """The named core: list of (name, star with its key), built once."""
    global _core_cache
    if _core_cache is None:
        cands = []
        for s in galaxy_within(HOME, CORE_RADIUS):
            s = dict(s)
            s["key"] = core_key(s)
            cands.append(s)

        def cmp(a, b):
            if core_star_less(a, b):
                return -1
            if core_star_less(b, a):
                return 1
            return 0

        if len(cands) >= 2:
            cands.sort(key=functools.cmp_to_key(cmp))
        core = [(CORE_NAMES[i], s) for i, s in enumerate(cands[:130])]
        index = {(s["cell_x"], s["cell_y"], s["cell_z"], s["index"]): i
                 for i, (_, s) in enumerate(core)}
        _core_cache = (core, index)
    return _core_cache


def galaxy_core_find(star):
    dx = star["x"] - HOME[0]
    dy = star["y"]
    dz = star["z"]
    if dx * dx + dy * dy + dz * dz > CORE_RADIUS * CORE_RADIUS:
        return None
    _, index = galaxy_core()
    return index.get((star["cell_x"], star["cell_y"], star["cell_z"], star["index"]))


def star_label(star):
    """Display name of a star when no current system matches it."""
    found = galaxy_core_find(star)
    if found is not None:
        return CORE_NAMES[found]
    return catalogue_designation(star)


# ---------------------------------------------------------------------------
# Terrain
# ---------------------------------------------------------------------------

def clamp01(t):
    return min(max(t, 0.0), 1.0)


def smooth(t):
    return t * t * (3.0 - 2.0 * t)


def length3(x, y, z):
    return math.sqrt(x * x + y * y + z * z)


def normalize3(v):
    n = length3(*v)
    return (v[0] / n, v[1] / n, v[2] / n)


def lattice_value(seed, i, j, k):
    h = seed_derive(seed_derive(seed_derive(seed, wrap_mul(i, PHI)), wrap_mul(j, PSI)),
                    wrap_mul(k, ZETA))
    return (h >> 11) * 2.0 ** -53


def fade(t):
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0)


def lerp(a, b, t):
    return a + (b - a) * t


def value_noise3(seed, x, y, z):
    fx0, fy0, fz0 = math.floor(x), math.floor(y), math.floor(z)
    ix, iy, iz = int(fx0), int(fy0), int(fz0)
    fx, fy, fz = x - float(fx0), y - float(fy0), z - float(fz0)
    ux, uy, uz = fade(fx), fade(fy), fade(fz)

    def v(a, b, c):
        return lattice_value(seed, ix + a, iy + b, iz + c)

    x00 = lerp(v(0, 0, 0), v(1, 0, 0), ux)
    x10 = lerp(v(0, 1, 0), v(1, 1, 0), ux)
    x01 = lerp(v(0, 0, 1), v(1, 0, 1), ux)
    x11 = lerp(v(0, 1, 1), v(1, 1, 1), ux)
    y0 = lerp(x00, x10, uy)
    y1 = lerp(x01, x11, uy)
    return 2.0 * lerp(y0, y1, uz) - 1.0


def fractal(first_seed, step, octaves, freq, p, norm, ridged=False):
    s = first_seed
    total = 0.0
    for i in range(octaves):
        f = freq * 2.0 ** i
        n = value_noise3(s, f * p[0], f * p[1], f * p[2])
        if ridged:
            a = 1.0 - abs(n)
            n = a * a
        total += 2.0 ** -i * n
        s = seed_derive(s, step)
    return total / norm


def terrain_relief(material, radius_m):
    if material == "ice":
        return min(max(0.0016 * radius_m, 700.0), 9000.0)
    if material == "rock":
        return min(max(0.0022 * radius_m, 900.0), 14000.0)
    return 0.0


FACE_POINT = [
    lambda s, t: (1.0, t, s),
    lambda s, t: (-1.0, t, -s),
    lambda s, t: (t, 1.0, s),
    lambda s, t: (t, -1.0, -s),
    lambda s, t: (t, s, 1.0),
    lambda s, t: (-t, s, -1.0),
]


def face_point(face, s, t):
    return FACE_POINT[face](s, t)


def lat_lon_dir(lat, lon):
    return (math.cos(lat) * math.cos(lon), math.sin(lat), math.cos(lat) * math.sin(lon))


class Params:
    """Terrain inputs of one body (all flats valid)."""

    def __init__(self, seed, material, radius_m, crater_strength, air, sea_m, flats):
        self.seed = seed
        self.material = material
        self.radius_m = radius_m
        self.crater_strength = crater_strength
        self.air = air
        self.sea_m = sea_m
        self.flats = flats  # list of (lat_rad, lon_rad, radius_m), at most 4


# Jittered-cell feature classes: (K, cell size, probability, depth ratio or
# factor, continent-mask limit or None).
CRATER_CLASSES = [
    (0x7F4A7C15A2B39D11, 0.35, 0.15, 0.03),
    (0x3C6EF372FE94F82B, 0.045, 0.5, 0.1),
    (0xD1B54A32D192ED03, 0.007, 0.6, 0.2),
]
BASIN_GRIDS = [
    (0x1F83D9ABFB41BD6B, 0.02, 0.3, 0.004, 0.6),
    (0x5BE0CD19137E2179, 0.003, 0.12, 0.0012, 0.9),
]


def unit_u(g):
    return (g >> 11) * 2.0 ** -53


def jittered_features(class_seed, cell, prob, d):
    """Yields (h-chain values j1..j5, centre) for every cell around d that
    meets the sphere and holds a feature; Z outermost, X innermost."""
    f = 1.0 / cell
    bx, by, bz = math.floor(d[0] * f), math.floor(d[1] * f), math.floor(d[2] * f)
    for Z in range(bz - 1, bz + 2):
        for Y in range(by - 1, by + 2):
            for X in range(bx - 1, bx + 2):
                if abs(length3(X + 0.5, Y + 0.5, Z + 0.5) - f) > 0.5:
                    continue
                h = seed_derive(seed_derive(seed_derive(class_seed, wrap_mul(X, PHI)),
                                            wrap_mul(Y, PSI)), wrap_mul(Z, ZETA))
                if not (unit_u(h) < prob):
                    continue
                j1 = seed_derive(h, PHI)
                j2 = seed_derive(j1, PSI)
                j3 = seed_derive(j2, ZETA)
                j4 = seed_derive(j3, PHI)
                j5 = seed_derive(j4, PSI)
                centre = normalize3((X + 0.25 + 0.5 * unit_u(j1),
                                     Y + 0.25 + 0.5 * unit_u(j2),
                                     Z + 0.25 + 0.5 * unit_u(j3)))
                yield (j1, j2, j3, j4, j5), centre


def dist3(a, b):
    return length3(a[0] - b[0], a[1] - b[1], a[2] - b[2])


def crater_profile(t, depth):
    """Relief of one crater at normalised distance t < 1.6."""
    if t < 1.0:
        bowl = -(1.0 - t * t)
        w = 4.0 * (1.0 - t)
    else:
        bowl = 0.0
        w = (t - 1.0) / 0.6
    rim = smooth(clamp01(1.0 - w))
    return depth * bowl + 0.35 * depth * rim


def crater_field(seed, d, radius_m, relief):
    s = 0.0
    for k, cell, prob, ratio in CRATER_CLASSES:
        class_seed = seed_derive(seed, k)
        for j, centre in jittered_features(class_seed, cell, prob, d):
            r = (0.2 + 0.15 * unit_u(j[3])) * cell
            t = dist3(d, centre) / r
            if not (t < 1.6):
                continue
            depth = min((1.0 - 0.6 * unit_u(j[4])) * r * ratio * radius_m, relief)
            s += crater_profile(t, depth)
    return s / (abs(s) / (1.2 * relief) + 1.0)


def terrain_basins_near(P, relief, d):
    """Up to 8 basin records (cx, cy, cz, b, t, level, depth)."""
    out = []
    for k, cell, prob, factor, mask_limit in BASIN_GRIDS:
        class_seed = seed_derive(P.seed, k)
        for j, n in jittered_features(class_seed, cell, prob, d):
            b = (0.15 + 0.2 * unit_u(j[3])) * cell
            t = dist3(d, n) / b
            if not (t < 1.3):
                continue
            level, m, _ = terrain_sample(P, relief, n, 0)
            if m > mask_limit:
                continue
            if P.sea_m != 0.0 and level < P.sea_m + 0.01 * relief:
                continue
            elen = math.sqrt(n[0] * n[0] + n[2] * n[2])
            if elen < 1e-6:
                e = (1.0, 0.0, 0.0)
            else:
                e = (-n[2] / elen, 0.0, n[0] / elen)
            e2 = (n[1] * e[2] - n[2] * e[1],
                  n[2] * e[0] - n[0] * e[2],
                  n[0] * e[1] - n[1] * e[0])
            level_rim = True
            for v, sign in ((e, 1.0), (e, -1.0), (e2, 1.0), (e2, -1.0)):
                if sign > 0:
                    q = (n[0] + b * v[0], n[1] + b * v[1], n[2] + b * v[2])
                else:
                    q = (n[0] - b * v[0], n[1] - b * v[1], n[2] - b * v[2])
                hr, _, _ = terrain_sample(P, relief, normalize3(q), 0)
                dh = hr - level
                if not (-0.002 * relief <= dh <= 0.02 * relief):
                    level_rim = False
                    break
            if not level_rim:
                continue
            if len(out) < 8:
                out.append((n[0], n[1], n[2], b, t, level, P.air * factor * relief))
    return out


# Noise layers: (first-seed key, chain step, octaves, frequency, normaliser).
WARP_KEY = 0x2545F4914F6CDD1D
LAYER_CONT = (0xC2B2AE3D27D4EB4F, PHI, 4, 3.0, 1.875)
LAYER_RIDGE = (0x165667B19E3779F9, PSI, 5, 9.0, 1.9375)
LAYER_MASK = (0x94D049BB133111EB, PHI, 3, 2.5, 1.75)
LAYER_MOUNT = (0xBF58476D1CE4E5B9, PSI, 9, 14.0, 2.0 - 2.0 ** -8)
LAYER_D1 = (0x9E3779B97F4A7C15, PHI, 4, 40.0, 1.875)
LAYER_D2 = (0x6A09E667F3BCC908, PHI, 6, 400.0, 1.96875)
LAYER_D3 = (0xBB67AE8584CAA73B, PHI, 2, 25.0, 1.5)
LAYER_RIVER = (0x452821E638D01377, PHI, 3, 8.0, 1.75)
LAYER_GULLY = (0xBE5466CF34E90C6C, PHI, 3, 30.0, 1.75)


def layer(seed, layer_def, p, ridged=False):
    key, step, octaves, freq, norm = layer_def
    return fractal(seed_derive(seed, key), step, octaves, freq, p, norm, ridged)


def terrain_sample(P, relief, d, detail):
    """Returns (height in metres, continent mask, crater value or None)."""
    seed = P.seed
    a0 = seed_derive(seed, WARP_KEY)
    wx = fractal(a0, PHI, 3, 2.0, d, 1.75)
    wy = fractal(seed_derive(a0, PSI), PHI, 3, 2.0, d, 1.75)
    wz = fractal(seed_derive(a0, ZETA), PHI, 3, 2.0, d, 1.75)
    w = (d[0] + 0.3 * wx, d[1] + 0.3 * wy, d[2] + 0.3 * wz)

    c = layer(seed, LAYER_CONT, w)
    m = smooth(clamp01((c + 0.1) / 0.6))
    k = 0.55 if P.material == "ice" else 1.0

    ridges = (layer(seed, LAYER_RIDGE, w, True) - 0.45) * 0.45 * m * k
    base = 0.55 * c + ridges

    mask = abs(layer(seed, LAYER_MASK, w))
    mm = (1.0 - smooth(clamp01((mask - 0.05) / 0.13))) * m * k
    if mm > 0.0:
        base += mm * 0.9 * (layer(seed, LAYER_MOUNT, w, True) - 0.1)

    d1 = layer(seed, LAYER_D1, w)
    d2 = layer(seed, LAYER_D2, d)
    d3 = layer(seed, LAYER_D3, w)
    det = 0.02 * d3 + k * 0.012 * d2 * (0.75 * m + 0.25) + k * 0.1 * d1 * (0.7 * m + 0.3)

    if P.air > 0.0:
        if P.sea_m != 0.0:
            g0 = smooth(clamp01((base - P.sea_m / relief) / 0.02))
        else:
            g0 = 1.0
        wa = P.air * g0
        r = abs(layer(seed, LAYER_RIVER, w))
        wr = 0.0016 * (1.0 - m) + 0.0008
        t1 = clamp01(r / wr)
        t2 = clamp01((r - wr) / (4.0 * wr))
        q = clamp01(abs(layer(seed, LAYER_GULLY, w)) / 0.002)
        det = det * (1.0 - 0.7 * (1.0 - smooth(t2)) * (1.0 - m) * wa)
        base = base - wa * (0.002 * (0.7 * m + 0.3) * (1.0 - smooth(q))
                            + (0.012 * (1.0 - m) + 0.004) * (1.0 - smooth(t1))
                            * (0.65 * (1.0 - m) + 0.35))

    h = base + det
    if P.sea_m != 0.0:
        s = P.sea_m / relief
        e = h - s
        if e >= 0.0:
            h = s + (0.7 * smooth(clamp01(e / 0.06)) + 0.3) * e
        elif P.material == "ice":
            h = s + smooth(clamp01(e / -0.01)) * d2 * 0.0015
        elif e >= -0.04:
            h = s + 0.2 * e
        elif e >= -0.2:
            h = s - 0.008 - 0.292 * smooth(clamp01((-0.04 - e) / 0.16))
        else:
            h = s + (e + 0.2) * 0.1 - 0.3

    H = h * relief

    crater = None
    if P.crater_strength > 0.0:
        crater = crater_field(seed, d, P.radius_m, relief)
        H += (0.5 * m + 0.5) * crater * P.crater_strength

    if detail != 0 and P.air > 0.0:
        for _, _, _, _, r, level, depth in terrain_basins_near(P, relief, d):
            if r < 1.0:
                v = level - (1.0 - smooth(clamp01((r - 0.6) / 0.4))) * depth
            else:
                t = (r - 1.0) / 0.3
                v = level + 0.06 * relief * t / (1.0 - t)
            H = min(H, v)

    if detail != 0 and detail != 1:
        for flat_lat, flat_lon, flat_r in P.flats:
            p = lat_lon_dir(flat_lat, flat_lon)
            q = dist3(d, p) / (flat_r / P.radius_m)
            if q < 2.5:
                hp, _, _ = terrain_sample(P, relief, p, 1)
                b = 1.0 - smooth(clamp01((q - 1.0) / 1.5))
                # Inside one flat radius the ground is the pad height itself;
                # H + (hp - H) x 1 can miss it by a rounding step.
                H = hp if b == 1.0 else H + (hp - H) * b
    return H, m, crater


def terrain_height_at(P, lat, lon):
    relief = terrain_relief(P.material, P.radius_m)
    if relief == 0.0:
        return 0.0
    return terrain_sample(P, relief, lat_lon_dir(lat, lon), 2)[0]


def terrain_shade_at(P, lat, lon):
    """Returns (height, shade as a 32-bit float widened)."""
    relief = terrain_relief(P.material, P.radius_m)
    if relief == 0.0:
        return 0.0, 1.0
    height, _, crater = terrain_sample(P, relief, lat_lon_dir(lat, lon), 2)
    crater = crater if crater is not None else 0.0
    shade = 1.0 + 1.6 * crater * P.crater_strength / relief
    return height, to_f32(min(max(shade, 0.55), 1.5))


def water_level_at(P, lat, lon):
    if P.material != "rock":
        return False, 0.0
    level = P.sea_m
    water = P.sea_m != 0.0
    if P.air > 0.0:
        relief = terrain_relief(P.material, P.radius_m)
        for _, _, _, _, t, basin_level, _ in terrain_basins_near(P, relief,
                                                                 lat_lon_dir(lat, lon)):
            if t < 1.0 and (not water or basin_level > level):
                level = basin_level
                water = True
    return water, level


# ---------------------------------------------------------------------------
# Tile keys, surface features and survey coverage
# ---------------------------------------------------------------------------

TILE_LEVEL_MAX = 26  # u and v are 26-bit fields
TILE_EDGE = 0.999999  # keeps the face edge c = 1 in the last cell


def tile_face_coords(d):
    """Returns (face, s, t) of a direction by its dominant axis, ties to the
    earlier axis; the face is the positive one only for a component > 0."""
    x, y, z = d
    ax, ay, az = abs(x), abs(y), abs(z)
    if ax >= ay and ax >= az:
        if x > 0.0:
            return 0, z / ax, y / ax
        return 1, -z / ax, y / ax
    if ay >= az:
        if y > 0.0:
            return 2, z / ay, x / ay
        return 3, -z / ay, x / ay
    if z > 0.0:
        return 4, y / az, x / az
    return 5, y / az, -x / az


def tile_cell(c, level):
    f = (c + 1.0) / 2.0
    f = max(f, 0.0)
    f = min(f, TILE_EDGE)
    return int(float(1 << level) * f)  # int() truncates toward zero


def tile_key_fields(d, level):
    """Returns (key, face, u, v) of the level-L cell holding direction d."""
    if not 0 <= level <= TILE_LEVEL_MAX:
        raise ValueError("tile level out of range: %r" % (level,))
    if not all(math.isfinite(c) for c in d) or d == (0.0, 0.0, 0.0):
        raise ValueError("tile direction must be finite and not zero: %r" % (d,))
    face, s, t = tile_face_coords(d)
    u = tile_cell(s, level)
    v = tile_cell(t, level)
    return face << 58 | level << 52 | v << 26 | u, face, u, v


def tile_key(d, level):
    return tile_key_fields(d, level)[0]


FEATURE_ROWS = 50
FEATURE_COLS = 96
FEATURE_MAX = 24


def feature_lat(i):
    return i * math.pi / 49.0 - math.pi / 2.0


def feature_lon(j):
    return j * 2.0 * math.pi / 96.0 - math.pi


@functools.lru_cache(maxsize=None)
def _feature_grid(key):
    P = Params(*key[:6], list(key[6]))
    return tuple(tuple(terrain_height_at(P, feature_lat(i), feature_lon(j))
                       for j in range(FEATURE_COLS))
                 for i in range(FEATURE_ROWS))


def feature_grid(P):
    """The 50 x 96 heights of a body, rows south to north; computed once per
    body in a run (4800 full-detail samples are slow in Python)."""
    return _feature_grid((P.seed, P.material, P.radius_m, P.crater_strength, P.air,
                          P.sea_m, tuple(P.flats)))


def pick_features(h, relief):
    """Peaks then basins of a 50 x 96 grid, sorted and cut to 24: a list of
    (id, kind, row, col, lat, lon, height)."""
    peaks = []
    basins = []
    for i in range(1, FEATURE_ROWS - 1):
        for j in range(FEATURE_COLS):
            c = h[i][j]
            around = [h[i + di][(j + dj) % FEATURE_COLS]
                      for di in (-1, 0, 1) for dj in (-1, 0, 1) if di != 0 or dj != 0]
            if c >= 0.35 * relief and all(c > n for n in around):
                peaks.append(("peak", i, j, feature_lat(i), feature_lon(j), c))
            elif c <= -0.35 * relief and all(c < n for n in around):
                basins.append(("basin", i, j, feature_lat(i), feature_lon(j), c))
    peaks.sort(key=lambda p: (-p[5], p[3], p[4]))
    basins.sort(key=lambda p: (p[5], p[3], p[4]))
    return [("f%d" % k,) + p for k, p in enumerate((peaks + basins)[:FEATURE_MAX])]


def surface_features(P):
    relief = terrain_relief(P.material, P.radius_m)
    if relief <= 0.0 or P.seed == 0:
        return []
    return pick_features(feature_grid(P), relief)


# (altitude limit in metres, quadtree level, ring radius factor), in order.
SCAN_CLASSES = [(20000.0, 6, 1.5), (10000.0, 8, 1.2), (5000.0, 10, 1.0)]


def coverage_scan(p, radius_m):
    """The keys one frame's scan marks, in marking order (repeats kept), for
    the ship at p (metres, body frame, relative to the body centre)."""
    d = length3(*p)
    if d < 1.0:
        return []
    a = d - radius_m
    if a > 20000.0:
        return []
    u = (p[0] / d, p[1] / d, p[2] / d)
    e = (0.0, 1.0, 0.0) if abs(u[1]) < 0.9 else (1.0, 0.0, 0.0)
    eu = e[0] * u[0] + e[1] * u[1] + e[2] * u[2]
    t1 = normalize3((e[0] - eu * u[0], e[1] - eu * u[1], e[2] - eu * u[2]))
    t2 = (u[1] * t1[2] - u[2] * t1[1],
          u[2] * t1[0] - u[0] * t1[2],
          u[0] * t1[1] - u[1] * t1[0])
    marks = []
    for limit, level, factor in SCAN_CLASSES:
        if limit < a:
            continue
        marks.append(tile_key(u, level))
        beta = factor * max(a, 1.0) / radius_m
        cb, sb = math.cos(beta), math.sin(beta)
        for k in range(8):
            phi = k * math.pi / 4.0
            cp, sp = math.cos(phi), math.sin(phi)
            point = tuple(u[c] * cb + sb * (t1[c] * cp + t2[c] * sp) for c in range(3))
            marks.append(tile_key(point, level))
    return marks


# ---------------------------------------------------------------------------
# Generated dive levels
# ---------------------------------------------------------------------------
# Every value is a 32-bit float: f() rounds each single operation, which is
# exactly what one float operation gives (a double holds the exact sum or
# product of two floats before the one rounding to 32 bits).

DIVE_BOX_KEY = 0xAE3BF73142E33877
DIVE_POINT_KEY = 0xCFFCCCEE4CA6FF7E
DIVE_DIRECTIONS = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]


def f(x):
    return to_f32(x)


def dive_rng(x, key):
    """The dive's PCG32: h = sm(x ^ K), a = sm(h), b = sm(h + 1)."""
    h = splitmix64((x ^ key) & MASK64)
    a = splitmix64(h)
    b = splitmix64((h + 1) & MASK64)
    inc = (2 * b + 1) & MASK64
    return Pcg32((a * PCG_MULT + inc) & MASK64, inc)


def dive_box_centre_half(box):
    lo, hi = box
    centre = tuple(f(f(lo[k] + hi[k]) * 0.5) for k in range(3))
    half = tuple(f(f(hi[k] - lo[k]) * 0.5) for k in range(3))
    return centre, half


def dive_level_generate(seed, count):
    """Returns (boxes, start, points); a box is ((min x, y, z), (max x, y, z))."""
    rng = dive_rng(seed, DIVE_BOX_KEY)
    boxes = [((-30.0, -12.0, -30.0), (30.0, 12.0, 30.0))]
    start = (0.0, 0.0, 20.0)
    rooms = (seed >> 8) % 3 + 5
    for _ in range(rooms):
        n = len(boxes)
        # A product that rounds up to n (or 6) wraps to the first entry.
        parent = int(f(n * rng.uniform())) % n
        dvec = DIVE_DIRECTIONS[int(f(6.0 * rng.uniform())) % 6]
        h = [f(16.0 + f(18.0 * rng.uniform())),
             f(9.0 + f(7.0 * rng.uniform())),
             f(16.0 + f(18.0 * rng.uniform()))]
        gap = f(24.0 + f(31.0 * rng.uniform()))
        pc, ph = dive_box_centre_half(boxes[parent])
        dist = f(abs(dvec[0]) * f(h[0] + ph[0]))
        dist = f(dist + f(abs(dvec[1]) * f(h[1] + ph[1])))
        dist = f(dist + f(abs(dvec[2]) * f(h[2] + ph[2])))
        dist = f(dist + gap)
        centre = [f(pc[k] + f(dist * dvec[k])) for k in range(3)]
        for k in range(3):
            if dvec[k] == 0:
                jitter = f(f(2.0 * rng.uniform()) - 1.0)
                centre[k] = f(centre[k] + f(jitter * max(f(ph[k] - 5.0), 0.0)))
        room = (tuple(f(centre[k] - h[k]) for k in range(3)),
                tuple(f(centre[k] + h[k]) for k in range(3)))
        axis = [k for k in range(3) if dvec[k] != 0][0]
        lo = [f(centre[k] - 4.0) for k in range(3)]
        hi = [f(centre[k] + 4.0) for k in range(3)]
        if dvec[axis] > 0:
            lo[axis] = f(boxes[parent][1][axis] - 2.0)
            hi[axis] = f(room[0][axis] + 2.0)
        else:
            lo[axis] = f(room[1][axis] - 2.0)
            hi[axis] = f(boxes[parent][0][axis] + 2.0)
        boxes.append(room)
        boxes.append((tuple(lo), tuple(hi)))
    points = []
    if count > 0:
        rng = dive_rng(seed, DIVE_POINT_KEY)
        room_boxes = boxes[1::2]
        for i in range(count):
            c, half = dive_box_centre_half(room_boxes[i % len(room_boxes)])
            ext = (max(f(half[0] - 6.0), 1.0), max(f(half[1] - 4.0), 1.0), max(f(half[2] - 6.0), 1.0))
            points.append(tuple(f(c[k] + f(ext[k] * f(f(2.0 * rng.uniform()) - 1.0)))
                                for k in range(3)))
    return boxes, start, points


DIVE_KEY = 0x1300227C5327DC94


def dive_start_draws(seed, count):
    """The dive generator seeded from the offer's seed, and what a dive in a
    generated level draws at its start: for each of its count points (none
    when count <= 0) the machine's fire cooldown 1 + 2u, then its phase 6u.
    Returns (seeded state, increment, [(cooldown, phase)], state after)."""
    rng = dive_rng(seed, DIVE_KEY)
    state, inc = rng.state, rng.inc
    draws = []
    for _ in range(max(count, 0)):
        cooldown = f(1.0 + f(2.0 * rng.uniform()))
        phase = f(6.0 * rng.uniform())
        draws.append((cooldown, phase))
    return state, inc, draws, rng.state


# ---------------------------------------------------------------------------
# Query reading and result writing
# ---------------------------------------------------------------------------

def read_u64(v):
    if isinstance(v, str):
        n = int(v, 0)
    else:
        n = int(v)
    if not 0 <= n <= MASK64:
        raise ValueError("not an unsigned 64-bit value: %r" % (v,))
    return n


def read_f64(v):
    if isinstance(v, str):
        return float.fromhex(v) if "0x" in v.lower() else float(v)
    return float(v)


def read_vec3(v):
    return tuple(read_f64(c) for c in v)


def read_params(q):
    flats = [(read_f64(f["lat_rad"]), read_f64(f["lon_rad"]), read_f64(f["radius_m"]))
             for f in q.get("flats", [])]
    if len(flats) > 4:
        raise ValueError("at most four flats")
    return Params(read_u64(q["seed"]), q.get("material", ""), read_f64(q["radius_m"]),
                  read_f64(q.get("crater_strength", 0.0)), read_f64(q.get("air", 0.0)),
                  read_f64(q.get("sea_m", 0.0)), flats)


def read_grid(g):
    """A 50 x 96 height grid: 50 rows of 96 numbers, or {"fill": h, "points":
    [[row, col, h], ...]} (later points overwrite earlier ones)."""
    if isinstance(g, dict):
        fill = read_f64(g.get("fill", 0.0))
        h = [[fill] * FEATURE_COLS for _ in range(FEATURE_ROWS)]
        for i, j, v in g.get("points", []):
            if not (0 <= i < FEATURE_ROWS and 0 <= j < FEATURE_COLS):
                raise ValueError("grid point outside 50 x 96: %r" % ([i, j],))
            h[i][j] = read_f64(v)
        return h
    if len(g) != FEATURE_ROWS or any(len(row) != FEATURE_COLS for row in g):
        raise ValueError("a height grid has 50 rows of 96 values")
    return [[read_f64(v) for v in row] for row in g]


def out_f64(x):
    return {"f64": float(x).hex(), "dec": float(x)}


def out_f32(x):
    x = to_f32(x)
    return {"f32": x.hex(), "dec": x}


def out_u64(n):
    return str(n)


def out_star(s):
    return {
        "cell_x": s["cell_x"], "cell_y": s["cell_y"], "cell_z": s["cell_z"],
        "index": s["index"],
        "x": out_f64(s["x"]), "y": out_f64(s["y"]), "z": out_f64(s["z"]),
        "class": s["class"], "class_name": CLASS_NAMES[s["class"]],
        "flag": s["flag"], "extra": out_f32(s["extra"]),
        "seed": out_u64(s["seed"]),
        "id": galaxy_star_id(s),
        "label": star_label(s),
    }


def run_query(q):
    kind = q["q"]
    if kind == "galaxy_cell":
        cx, cy, cz = (int(c) for c in q["cell"])
        dens, lam = cell_lambda(cx, cy, cz)
        stars = galaxy_stars_into((cx, cy, cz), [])
        return {"hash": out_u64(galaxy_cell_hash(cx, cy, cz)), "density": out_f64(dens),
                "lambda": out_f64(lam), "count": len(stars),
                "stars": [out_star(s) for s in stars]}
    if kind == "galaxy_density":
        x, y, z = read_vec3(q["point"])
        return out_f64(galaxy_density(x, y, z))
    if kind == "galaxy_core":
        core, _ = galaxy_core()
        return [{"rank": i, "name": name, "id": galaxy_star_id(s),
                 "class": s["class"], "key": out_f64(s["key"])}
                for i, (name, s) in enumerate(core)]
    if kind == "value_noise3":
        x, y, z = read_vec3(q["point"])
        return out_f64(value_noise3(read_u64(q["seed"]), x, y, z))
    if kind == "terrain_relief":
        return out_f64(terrain_relief(q["material"], read_f64(q["radius_m"])))
    if kind == "face_point":
        return [out_f64(c) for c in face_point(int(q["face"]), read_f64(q["s"]),
                                               read_f64(q["t"]))]
    if kind == "crater_field":
        return out_f64(crater_field(read_u64(q["seed"]), read_vec3(q["dir"]),
                                    read_f64(q["radius_m"]), read_f64(q["relief"])))
    if kind == "tile_key":
        key, face, u, v = tile_key_fields(read_vec3(q["dir"]), int(q["level"]))
        return {"key": out_u64(key), "face": face, "level": int(q["level"]), "u": u, "v": v}
    if kind == "coverage_scan":
        marks = coverage_scan(read_vec3(q["pos_m"]), read_f64(q["radius_m"]))
        return {"marks": [out_u64(k) for k in marks],
                "distinct": [out_u64(k) for k in dict.fromkeys(marks)]}
    if kind == "surface_features":
        if "grid" in q:
            found = pick_features(read_grid(q["grid"]), read_f64(q["relief"]))
        else:
            found = surface_features(read_params(q["params"]))
        return [{"id": f[0], "kind": f[1], "row": f[2], "col": f[3], "lat": out_f64(f[4]),
                 "lon": out_f64(f[5]), "height": out_f64(f[6])} for f in found]
    if kind == "dive_level":
        boxes, start, points = dive_level_generate(read_u64(q["seed"]), int(q["count"]))
        return {"boxes": [{"min": [out_f32(c) for c in lo], "max": [out_f32(c) for c in hi]}
                          for lo, hi in boxes],
                "start": [out_f32(c) for c in start],
                "points": [[out_f32(c) for c in pt] for pt in points]}
    if kind == "dive_draws":
        state, inc, draws, after = dive_start_draws(read_u64(q["seed"]), int(q["count"]))
        return {"state": out_u64(state), "inc": out_u64(inc), "after": out_u64(after),
                "machines": [{"cooldown": out_f32(c), "phase": out_f32(p)} for c, p in draws]}
    P = read_params(q["params"])
    if kind == "terrain_sample":
        relief = (read_f64(q["relief"]) if "relief" in q
                  else terrain_relief(P.material, P.radius_m))
        height, mask, crater = terrain_sample(P, relief, read_vec3(q["dir"]),
                                              int(q["detail"]))
        return {"height": out_f64(height), "mask": out_f64(mask),
                "crater": out_f64(crater if crater is not None else 0.0),
                "relief": out_f64(relief)}
    if kind == "terrain_height_at":
        return out_f64(terrain_height_at(P, read_f64(q["lat_rad"]), read_f64(q["lon_rad"])))
    if kind == "terrain_shade_at":
        height, shade = terrain_shade_at(P, read_f64(q["lat_rad"]), read_f64(q["lon_rad"]))
        return {"height": out_f64(height), "shade": out_f32(shade)}
    if kind == "terrain_basins_near":
        relief = (read_f64(q["relief"]) if "relief" in q
                  else terrain_relief(P.material, P.radius_m))
        return [{"centre": [out_f64(b[0]), out_f64(b[1]), out_f64(b[2])],
                 "radius": out_f64(b[3]), "t": out_f64(b[4]), "level": out_f64(b[5]),
                 "depth": out_f64(b[6])}
                for b in terrain_basins_near(P, relief, read_vec3(q["dir"]))]
    if kind == "water_level_at":
        water, level = water_level_at(P, read_f64(q["lat_rad"]), read_f64(q["lon_rad"]))
        return {"water": water, "level": out_f64(level)}
    raise ValueError("unknown query %r" % (kind,))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: oracle.py QUERY.json\n")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        queries = json.load(f)
    results = [{"q": q["q"], "name": q.get("name", ""), "in": q, "result": run_query(q)}
               for q in queries]
    json.dump(results, sys.stdout, indent=1, allow_nan=False)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
